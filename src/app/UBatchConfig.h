// The configuration file of a mass run (--config FILE).
#pragma once

#include <string>
#include <utility>
#include <vector>

// A mass run's configuration file: "key=value" lines (folder, delimiter, quote, printer, pdf-dir,
// workers, results, shard, metrics), "#" comment lines and blank lines. A value is everything
// after the first "=", exactly as written; nothing in it is expanded or evaluated. Throws
// ECommandLineError for a file that cannot be read, an unknown or repeated key, or a line
// without "=".
std::vector<std::pair<std::string, std::string>> ReadBatchConfig(const std::string& path);
