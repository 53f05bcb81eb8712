#pragma once
// Builders of firmware file texts for the tests, independent of the project's writer.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"

namespace kiv::test {

// A firmware file as text: attributes in order, a payload, a root element name.
struct TFirmwareText {
    std::vector<std::pair<std::string, std::string>> Attributes;
    std::string Payload;
    std::string Root = "firmware";

    void Set(const std::string& name, const std::string& value)
    {
        for (auto& [n, v] : Attributes)
            if (n == name) {
                v = value;
                return;
            }
        Attributes.emplace_back(name, value);
    }
    void Remove(const std::string& name)
    {
        std::erase_if(Attributes, [&](const auto& a) { return a.first == name; });
    }
    std::string Get(const std::string& name) const
    {
        for (const auto& [n, v] : Attributes)
            if (n == name)
                return v;
        return {};
    }
    // `separator` goes between attributes (a blank, or a line break and indentation).
    std::string Xml(const std::string& separator = " ") const
    {
        std::string xml = "<?xml version=\"1.0\"?>\n<" + Root;
        for (const auto& [n, v] : Attributes)
            xml += separator + n + "=\"" + v + "\"";
        return xml + ">" + Payload + "</" + Root + ">\n";
    }
};

inline std::string HexBytes(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (auto b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// The worked example: type 56, processor 2, one byte $AB padded to a 128-byte page,
// checksum 54, no "ParAppBoot".
inline TFirmwareText WorkedExample()
{
    TFirmwareText f;
    f.Attributes = {{"processor", "2"},   {"deviceID", "56"},     {"bootID", "3"},
                    {"bootVer", "5"},     {"verSecF", "1"},       {"name", "X1"},
                    {"revision", "1"},    {"modification", "0"},  {"keyID", "0"},
                    {"AppDeviceID", "56"}, {"AppVersion", "20"},  {"AppConfigurator", "0"},
                    {"CountBytes", "1"},  {"CountPages", "1"},    {"checksum", "54"}};
    std::vector<std::uint8_t> bytes(128, 0xFF);
    bytes[0] = 0xAB;
    f.Payload = HexBytes(bytes);
    return f;
}

// Sets "checksum" so the file verifies, counting `length` payload bytes. Text attributes
// must be ASCII here (the tests of non-ASCII names give their checksums literally).
inline void FixChecksum(TFirmwareText& f, std::size_t length)
{
    static const char* const texts[] = {"processor", "deviceID", "bootID", "bootVer", "verSecF",
                                        "name", "revision", "modification", "keyID",
                                        "ParAppBoot"};
    static const char* const values[] = {"CountBytes", "CountPages", "AppDeviceID",
                                         "AppVersion", "AppConfigurator"};
    unsigned sum = 0;
    for (const char* name : texts)
        for (unsigned char c : f.Get(name))
            sum += c;
    for (const char* name : values)
        sum += static_cast<unsigned>(std::stoll(f.Get(name))) & 0xFF;
    for (std::size_t i = 0; i < length; ++i)
        sum += static_cast<unsigned>(std::stoul(f.Payload.substr(2 * i, 2), nullptr, 16));
    f.Set("checksum", std::to_string((256 - sum % 256) % 256));
}


}  // namespace kiv::test
