// `fxhost info`: what a plugin says about itself, read the way hosts read it (initialised, with
// one instance for the answers plugins give per instance only), as text or JSON; and a folder
// listed as a host's scan sees it (each file loaded, asked for its record, unloaded).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "plugin.h"

namespace fxhost {

struct PluginDescription {
    std::string path;
    PluginRecord record;
    ExtendedInfo extended;
    bool logCallback = false;
    uint32_t capSetTime = 0, capMinInputs = 0, capMaxInputs = 0, capTopLeft = 0;
    // Read with an instance (true) or, where none could be made, from the plugin alone; then
    // `noInstanceWhy` says why.
    bool withInstance = false;
    std::string noInstanceWhy;
    std::vector<ParamInfo> params;
    std::optional<Thumbnail> thumbnail;
};

// Loads, initialises and describes the plugin; throws HostError when it cannot be loaded or
// fails a call every host needs (record, extended information, parameter table).
PluginDescription DescribePlugin(const std::string& path);

std::string FormatInfoText(const PluginDescription& d);
std::string FormatInfoJson(const PluginDescription& d);

// One file of a scanned folder: its record, or why it is not a usable plugin.
struct ScanEntry {
    std::string file;
    bool ok = false;
    PluginRecord record;
    std::string error;
};

// Every regular file in `folder` whose name ends in the platform's plugin suffix, sorted by
// name: loaded, asked for code 0 (no initialise, as scanning hosts do), unloaded.
std::vector<ScanEntry> ScanFolder(const std::string& folder);
std::string FormatScanText(const std::vector<ScanEntry>& entries);
std::string FormatScanJson(const std::vector<ScanEntry>& entries);

// `text` with every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD,
// so that names and texts a plugin hands over (any bytes at all) make valid JSON.
std::string ValidUtf8(const std::string& text);

// The thumbnail as a PNG (straight alpha, top row first as the plugin gave it).
void WriteThumbnailPng(const std::string& path, const Thumbnail& thumbnail);

// The info command: a plugin file (text, or JSON with --json; --thumbnail writes its thumbnail)
// or a folder (one line per plugin file). Exit code 0, or 1 when a scanned file is broken.
int RunInfo(const InfoArgs& args);

}  // namespace fxhost
