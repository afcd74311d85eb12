// kelra2publish: writes the update server's folder for a game build.
#include "kelra/publish/Publisher.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void usage()
{
    std::fputs("usage: kelra2publish [--full] [--game DIR] [--out DIR] CONFIG\n"
               "Writes OUT/update/vardo_2.0.0.1/ (lists, files, archives, launcher) from the\n"
               "game folder named in CONFIG; see docs/operators.md for the CONFIG format.\n"
               "  --full       rewrite every file and archive, changed or not\n"
               "  --game DIR   the game build folder (overrides Game)\n"
               "  --out DIR    the web server's root folder (overrides Output)\n",
               stderr);
}

} // namespace

int main(int argc, char** argv)
{
    std::string config, game, out;
    bool full = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--full") {
            full = true;
        } else if ((a == "--game" || a == "--out") && i + 1 < argc) {
            (a == "--game" ? game : out) = argv[++i];
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (!a.starts_with("-") && config.empty()) {
            config = a;
        } else {
            usage();
            return 2;
        }
    }
    if (config.empty()) {
        usage();
        return 2;
    }
    try {
        auto c = kelra::publish::LoadPublishConfig(config);
        if (!game.empty())
            c.gameFolder = game;
        if (!out.empty())
            c.outputFolder = out;
        c.full = full;
        const auto r = kelra::publish::Publish(c);
        std::printf("kelra2publish: %d files (%d archives): %d written, %d unchanged -> %s\n",
                    r.files, r.archives, r.written, r.kept, r.releaseFolder.c_str());
        for (const auto& p : r.writtenPaths)
            std::printf("  written: %s\n", p.c_str());
        return 0;
    } catch (const kelra::publish::PublishError& e) {
        std::fprintf(stderr, "kelra2publish: error: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelra2publish: error: %s\n", e.what());
    }
    return 1;
}
