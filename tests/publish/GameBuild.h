#pragma once
// A generated game build: folders of plain files, files the publisher packs, files under
// "pack", an executable, a name with an accent and a blank, an empty folder.

#include <filesystem>
#include <fstream>
#include <string>

namespace kelra::test {

inline void WriteGameBuild(const std::filesystem::path& root, int filesPerFolder)
{
    namespace fs = std::filesystem;
    auto put = [&](const std::string& rel, const std::string& content) {
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    };
    const char* folders[] = {"data/maps", "data/sounds", "pack/textures", "pack/models", "docs"};
    unsigned seed = 1;
    for (const char* folder : folders) {
        for (int i = 0; i < filesPerFolder; ++i) {
            std::string content;
            const int size = 100 + static_cast<int>(seed % 5000);
            for (int k = 0; k < size; ++k) {
                seed = seed * 1103515245u + 12345u;
                content += static_cast<char>('a' + (seed >> 16) % 26);
            }
            put(std::string(folder) + "/item" + std::to_string(i) + ".dat", content);
        }
    }
    put("readme.txt", "Vardo2 demo build\n");
    put("docs/caf\xc3\xa9 menu.txt", "accented name\n");
    put("data/big.bin", std::string(1500000, 'x'));
    put("pack/empty.dat", "");
    put("bin/start-game.sh", "#!/bin/sh\necho start\n");
    fs::permissions(root / "bin/start-game.sh",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    fs::create_directories(root / "saves");
}

} // namespace kelra::test
