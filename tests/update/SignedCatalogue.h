#pragma once
// What a signed test release says of its installed files: for each catalogue line whose URL
// the manifest describes, the entry of the file it installs (a plain download installs those
// very bytes), as the publisher writes it.

#include "kelra/common/Text.h"
#include "kelra/core/release/Manifest.h"

#include <algorithm>
#include <string>

namespace kelra::test {

inline void DescribeInstalled(release::Manifest& manifest, const std::string& catalogue)
{
    for (auto line : SplitLines(catalogue)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto first = line.find('|');
        const auto second = line.find('|', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const release::ManifestEntry* download =
            manifest.find(release::ManifestPathOfUrl(line.substr(0, first)));
        if (!download)
            continue;
        const std::string path = release::InstalledEntryPath(line.substr(first + 1, second - first - 1));
        const release::ManifestEntry installed{path, download->size, download->sha256};
        std::erase_if(manifest.entries, [&](const auto& e) { return e.path == path; });
        manifest.entries.push_back(installed);
    }
}

} // namespace kelra::test
