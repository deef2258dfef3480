#include "UBatchConfig.h"

#include <algorithm>
#include <cstring>

#include "../platform/TInputFile.h"
#include "../platform/TKeyValueFile.h"
#include "UCommandLine.h"

std::vector<std::pair<std::string, std::string>> ReadBatchConfig(const std::string& path) {
    const std::string where = "配置文件 " + path;
    TInputOptions input;
    input.Limit = 64 * 1024;
    std::string text;
    const TInputRead read = ReadInputFile(path, input, text);
    switch (read.Failure) {
        case TInputFailure::None: break;
        case TInputFailure::NotRegular:
        case TInputFailure::TooLarge: throw ECommandLineError(where + " 不是普通文件或超过 64 KiB");
        default:
            throw ECommandLineError("无法读取" + where +
                                    (read.Error ? std::string(": ") + std::strerror(read.Error) : std::string()));
    }

    static const char* const Keys[] = {"folder",  "delimiter", "quote",       "printer",          "pdf-dir",
                                       "workers", "results",   "shard",       "metrics",          "mail",
                                       "smtp",    "mail-from", "smtp-credentials", "smtp-ca-file", "owner-password-file",
                                       "mail-template", "mail-rate", "smtp-timeout"};
    std::vector<std::pair<std::string, std::string>> entries;
    TKeyValueRules rules;
    rules.ByteOrderMark = false;
    rules.Blanks = TBlanks::SpaceAndControls;
    ReadKeyValueLines(text, rules, [&](const TKeyValueLine& line) {
        const std::string key(line.Key);
        auto bad = [&](const std::string& why) {
            return ECommandLineError(where + " 第 " + std::to_string(line.Number) + " 行" + why);
        };
        if (!line.HasEquals) throw bad("应为 key=value");
        if (std::find(std::begin(Keys), std::end(Keys), key) == std::end(Keys)) throw bad("：未知的项“" + key + "”");
        if (line.Repeated) throw bad("：项“" + key + "”重复");
        entries.emplace_back(key, line.Value);
    });
    return entries;
}
