// kelra2publish: writes the update server's folder for a game build.
#include "kelra/publish/Publisher.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Printed to stderr for --help as well as for wrong arguments; the caller picks the exit code, 0
// or 2.
void usage()
{
    std::fputs("usage: kelra2publish [--full] [--fixed-urls] [--game DIR] [--out DIR]\n"
               "                     [--signing-key FILE] [--sequence N] [--expires DAYS] CONFIG\n"
               "       kelra2publish --prune K [--out DIR] [CONFIG]\n"
               "       kelra2publish --new-key FILE\n"
               "Writes the release's files, archives and launcher into OUT/update/objects/ (each\n"
               "named by its content, never rewritten) and its lists into\n"
               "OUT/update/vardo_2.0.0.1/inc/, from the game folder named in CONFIG; see\n"
               "docs/operators.md for the CONFIG format.\n"
               "  --full              rewrite every file and archive, changed or not\n"
               "  --fixed-urls        the layout before objects: every download at a fixed URL\n"
               "                      in OUT/update/vardo_2.0.0.1/files/, rewritten in place\n"
               "  --prune K           remove the objects that none of the last K publications\n"
               "                      (nor the live lists) name; publishes nothing\n"
               "  --game DIR          the game build folder (overrides Game)\n"
               "  --out DIR           the web server's root folder (overrides Output)\n"
               "  --signing-key FILE  sign the release: inc/release.manifest, signed with the\n"
               "                      private release key in FILE\n"
               "  --expires DAYS      launchers refuse the signed release DAYS days from now\n"
               "                      (publish again before then; older launchers cannot\n"
               "                      read a manifest with an expiry)\n"
               "  --sequence N        the signed release's sequence (default: the published\n"
               "                      release's + 1, or 1)\n"
               "  --new-key FILE      make a release key pair: the private key in FILE (owner\n"
               "                      only; keep it off the update server), the public key\n"
               "                      printed and written to FILE.pub\n",
               stderr);
}

// Handles --prune: parses the count, finds the output folder and reports what PruneObjects did.
// Either out or config must be non-empty, which main checks before calling. Returns 2 for a bad
// count and 1 for a failure.
int runPrune(const std::string& keep, const std::string& config, std::string out)
{
    int releases = 0;
    const auto [end, ec] = std::from_chars(keep.data(), keep.data() + keep.size(), releases);
    // The whole text must be a number of at least 1: "3x" stops at the x and leaves end short,
    // "99999999999" overflows and sets ec, and "0" would keep no release at all.
    if (ec != std::errc() || end != keep.data() + keep.size() || releases < 1) {
        usage();
        return 2;
    }
    try {
        // CONFIG serves only to find the output folder here, so it is not opened when --out was
        // given.
        if (out.empty())
            out = kelra::publish::LoadPublishConfig(config).outputFolder.string();
        const auto r = kelra::publish::PruneObjects(out, releases);
        std::printf("kelra2publish: kept the objects of the last %d releases and the live "
                    "lists: %d objects kept, %d removed (%llu bytes)\n",
                    r.releases, r.kept, r.removed, static_cast<unsigned long long>(r.bytes));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelra2publish: error: %s\n", e.what());
        return 1;
    }
}

} // namespace

// Collects the options first, then runs one of three modes, tested in this order: new key, prune,
// publish. Exit codes are 0 for success, 1 for a failed operation and 2 for wrong usage. Numbers
// stay text until their mode needs them, so that an empty string can mean "not given" while a
// typed 0 can still be refused.
int main(int argc, char** argv)
{
    std::string config, game, out, signingKey, newKey, sequence, expires, prune;
    bool full = false, fixedUrls = false;
    // An option that takes a value matches only when another argument follows. A trailing "--out"
    // therefore falls through to the usage error, since it starts with "-" and cannot be CONFIG.
    // The value itself is taken as it stands, even if it begins with "-".
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--full") {
            full = true;
        } else if (a == "--fixed-urls") {
            fixedUrls = true;
        } else if (a == "--prune" && i + 1 < argc) {
            prune = argv[++i];
        } else if ((a == "--game" || a == "--out") && i + 1 < argc) {
            (a == "--game" ? game : out) = argv[++i];
        } else if (a == "--signing-key" && i + 1 < argc) {
            signingKey = argv[++i];
        } else if (a == "--sequence" && i + 1 < argc) {
            sequence = argv[++i];
        } else if (a == "--expires" && i + 1 < argc) {
            expires = argv[++i];
        } else if (a == "--new-key" && i + 1 < argc) {
            newKey = argv[++i];
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (!a.starts_with("-") && config.empty()) {
            // Only the first plain argument becomes CONFIG; a second one finds config filled and
            // ends in the usage error.
            config = a;
        } else {
            usage();
            return 2;
        }
    }
    // Comes before the check for CONFIG, because making a key needs no configuration.
    if (!newKey.empty()) {
        if (!config.empty() || full || !game.empty() || !out.empty() || !signingKey.empty()) {
            usage();
            return 2;
        }
        try {
            const std::string pub = kelra::publish::WriteNewSigningKey(newKey);
            // The second line printed has the form of a settings entry, so it can be copied into
            // the players' settings as it is.
            std::printf("kelra2publish: private release key written to %s (keep it off the "
                        "update server)\nReleasePublicKey = %s\n",
                        newKey.c_str(), pub.c_str());
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kelra2publish: error: %s\n", e.what());
            return 1;
        }
    }
    if (!prune.empty()) {
        // Options that only shape a publication are refused rather than ignored. One of --out and
        // CONFIG must be there, since runPrune needs a folder to work on.
        if (full || fixedUrls || !game.empty() || !signingKey.empty() || !sequence.empty() ||
            !expires.empty() || (out.empty() && config.empty())) {
            usage();
            return 2;
        }
        return runPrune(prune, config, out);
    }
    // Stays 0 when --sequence is absent, which tells Publish to take one more than the published
    // release's sequence.
    std::uint64_t sequenceNumber = 0;
    if (!sequence.empty()) {
        const auto [end, ec] =
            std::from_chars(sequence.data(), sequence.data() + sequence.size(), sequenceNumber);
        // A typed 0 is refused because 0 already means "choose for me" in PublishConfig. The
        // target is unsigned, so "-1" does not parse either. The sequence is stored in the signed
        // manifest, hence the need for --signing-key.
        if (ec != std::errc() || end != sequence.data() + sequence.size() || sequenceNumber == 0 ||
            signingKey.empty()) {
            usage();
            return 2;
        }
    }
    int expiresInDays = 0;
    if (!expires.empty()) {
        const auto [end, ec] =
            std::from_chars(expires.data(), expires.data() + expires.size(), expiresInDays);
        // Accepts 1 to 36500 days, about a hundred years. Zero is refused because it means "never
        // expires" in PublishConfig, which is what leaving the option out gives. Like the
        // sequence, an expiry needs a signed release.
        if (ec != std::errc() || end != expires.data() + expires.size() || expiresInDays <= 0 ||
            expiresInDays > 36500 || signingKey.empty()) {
            usage();
            return 2;
        }
    }
    if (config.empty()) {
        usage();
        return 2;
    }
    try {
        // The file is loaded first and the command line laid over it. A relative --game or --out
        // is kept as typed and so counts from the working folder, while relative paths inside
        // CONFIG count from that file's folder.
        auto c = kelra::publish::LoadPublishConfig(config);
        if (!game.empty())
            c.gameFolder = game;
        if (!out.empty())
            c.outputFolder = out;
        // These five are set unconditionally, as the configuration file has no keys for them;
        // unused options pass on their defaults of false, empty or 0.
        c.full = full;
        c.fixedUrls = fixedUrls;
        c.signingKeyFile = signingKey;
        c.sequence = sequenceNumber;
        c.expiresInDays = expiresInDays;
        const auto r = kelra::publish::Publish(c);
        std::printf("kelra2publish: %d files (%d archives): %d written, %d unchanged -> %s\n",
                    r.files, r.archives, r.written, r.kept, r.releaseFolder.c_str());
        // Zero means the release was not signed, so no manifest line is printed.
        if (r.sequence)
            std::printf("  signed: inc/release.manifest, sequence %llu\n",
                        static_cast<unsigned long long>(r.sequence));
        for (const auto& p : r.writtenPaths)
            std::printf("  written: %s\n", p.c_str());
        return 0;
    } catch (const kelra::publish::PublishError& e) {
        std::fprintf(stderr, "kelra2publish: error: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelra2publish: error: %s\n", e.what());
    }
    // Reached from both handlers, so a failed publication exits with 1.
    return 1;
}
