/*
 * Packs a folder into a bundle archive and prints what a bundle holds. BundleMain picks the
 * sub-command and hands the remaining arguments to Pack or List, which check them and then rely on
 * the engine's writer or archive reader. Bad arguments go through Usage, which prints the help to
 * stderr and yields kExitUsage; a failure inside the engine arrives as an exception, which
 * BundleMain turns into one stderr line and exit code 1.
 */
#include "apps/corvend/bundle_command.h"

#include <cstdio>
#include <exception>
#include <string>

#include "apps/corvend/commands.h"
#include "platform/engine/scene/asset_type_registry.h"
#include "platform/engine/scene/bundle_archive.h"
#include "platform/engine/scene/bundle_writer.h"

namespace corvend::cli {
namespace {

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: corvend bundle pack DIR -o FILE [--name NAME]\n"
                 "       corvend bundle list FILE\n"
                 "\n"
                 "pack stores every file under DIR as \"assets/\" + its lower-cased path relative to DIR\n"
                 "(names beginning with \".\" are skipped). Types come from DIR/bundle.json\n"
                 "({\"name\", \"dependencies\", \"types\": {\"path\" or \"*.ext\": \"Type\"}}), else from the\n"
                 "extension; \"*.scene\" files become scenes and \"*.asset\" files name their \"$type\".\n");
}

// Returns the exit code so that a caller can report and leave in one statement, as in return
// Usage(...).
int Usage(const char* problem) {
    std::fprintf(stderr, "corvend bundle: %s\n\n", problem);
    PrintUsage(stderr);
    return kExitUsage;
}

int Pack(std::span<const std::string_view> args) {
    std::string dir, out;
    engine::PackOptions options;
    options.typeForExtension = [](std::string_view ext) { return engine::AssetTypeRegistry::TypeNameForExtension(ext); };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // An option given last, with no value after it, fails this test and ends as an unexpected
        // argument: in "pack d -o" the "-o" is neither an option with a value nor a folder name.
        if ((a == "-o" || a == "--output" || a == "--name") && i + 1 < args.size()) {
            (a == "--name" ? options.name : out) = std::string(args[++i]);
        } else if (!a.starts_with("-") && dir.empty()) {
            dir = std::string(a);
        } else {
            return Usage(("unexpected argument '" + std::string(a) + "'").c_str());
        }
    }
    if (dir.empty()) return Usage("pack needs a folder");
    if (out.empty()) return Usage("pack needs -o FILE");
    engine::BundleWriter writer = engine::PackDirectory(dir, options);
    writer.WriteFile(out);
    // A reference into the writer, so the writer has to stay alive until the summary is printed.
    const engine::BundleManifest& m = writer.Manifest();
    std::printf("packed %zu assets and %zu scenes into %s (bundle '%s')\n", m.assets.size(), m.scenes.size(),
                out.c_str(), m.name.c_str());
    return 0;
}

int List(std::span<const std::string_view> args) {
    if (args.size() != 1) return Usage("list needs exactly one FILE");
    auto archive = engine::BundleArchive::OpenFile(std::string(args[0]));
    const engine::BundleManifest& m = archive->Manifest();
    std::printf("bundle: %s\nformat version: %d\n", m.name.c_str(), engine::kBundleFormatVersion);
    for (const std::string& d : m.dependencies) std::printf("depends on: %s\n", d.c_str());
    std::printf("assets: %zu\n", m.assets.size());
    // The manifest entry supplies type and path; the size is taken from the archive entry stored
    // under the same path.
    for (const engine::BundleAssetEntry& a : m.assets)
        std::printf("  %-16s %10llu  %s\n", a.type.c_str(),
                    static_cast<unsigned long long>(archive->FindEntry(a.path)->size), a.path.c_str());
    std::printf("scenes: %zu\n", m.scenes.size());
    for (const std::string& s : m.scenes)
        std::printf("  %-16s %10llu  %s\n", "Scene", static_cast<unsigned long long>(archive->FindEntry(s)->size),
                    s.c_str());
    return 0;
}

}  // namespace

int BundleMain(std::span<const std::string_view> args) {
    if (args.empty()) return Usage("missing sub-command");
    const std::string_view sub = args.front();
    if (sub == "--help" || sub == "-h" || sub == "help") {
        PrintUsage(stdout);
        return 0;
    }
    // Pack and List have no error handling of their own, so a bad folder or a file that is not a
    // bundle surfaces here.
    try {
        if (sub == "pack") return Pack(args.subspan(1));
        if (sub == "list") return List(args.subspan(1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvend bundle: %s\n", e.what());
        return 1;
    }
    return Usage(("unknown sub-command '" + std::string(sub) + "'").c_str());
}

}  // namespace corvend::cli
