/*
 * Checks the container format from both ends: what WriteContainer and Compile produce must read
 * back through ReadContainer with the same chunk name and source, and damaged bytes must be
 * refused with a matching reason. First-format containers are built by hand here, as
 * WriteContainer emits only the current version. The last test pins the text FormatNumber gives
 * for doubles at the edges of its layout.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "plugin/compiler/compiler.h"

namespace corvend::luau {
namespace {

TEST(Container, RoundTripKeepsNameAndSourceBytes) {
    // The explicit length keeps the embedded NUL, where a plain C string would stop after 8 bytes.
    // 15 counts the literal's 14 characters and its terminator, so the source ends in a zero byte
    // too.
    const std::string source = std::string("return \"\0\xff\", 1", 15);
    // Kept in a variable because the Container read from it holds views into these bytes.
    std::string bytes = WriteContainer("scripts/ü.lua", source);
    Container c;
    std::string error;
    ASSERT_TRUE(ReadContainer(bytes, c, error)) << error;
    EXPECT_EQ(c.chunkName, "scripts/ü.lua");
    EXPECT_EQ(c.source, source);

    ASSERT_TRUE(ReadContainer(WriteContainer("", ""), c, error)) << error;
    EXPECT_EQ(c.chunkName, "");
    EXPECT_EQ(c.source, "");
}

TEST(Container, CompileWrapsTheTranslation) {
    TranslateResult t = Translate("return 1 // 2", "m");
    TranslateResult c = Compile("return 1 // 2", "m");
    ASSERT_TRUE(c.ok);
    Container out;
    std::string error;
    // On success, Compile's `source` is the sealed container, while Translate's is the bare text.
    ASSERT_TRUE(ReadContainer(c.source, out, error)) << error;
    EXPECT_EQ(out.source, t.source);
    EXPECT_EQ(out.chunkName, "m");

    TranslateResult bad = Compile("x = = 1", "m");
    EXPECT_FALSE(bad.ok);
    // rfind from position 0 can match only at the start, so this is a prefix test: chunk name,
    // then line.
    EXPECT_EQ(bad.error.rfind("m:1: ", 0), 0u);
}

TEST(Container, VersionsAreOneRange) {
    BytecodeVersion v = ContainerVersions();
    EXPECT_LE(v.min, v.target);
    EXPECT_LE(v.target, v.max);
    EXPECT_EQ(v.min, 1);  // the first format is still read
    EXPECT_EQ(v.target, 2);
}

// A large chunk is translated into the container in place; it reads back as Translate's text.
TEST(Container, CompileOfALargeChunkMatchesTheTranslation) {
    // Far above the 16384 bytes from which the emitter leaves a gap for its prefix, so both that
    // gap and the header room (316 bytes for a 300-byte name) are exercised.
    std::string source = "local t = {}\n";
    while (source.size() < 100000) source += "t[#t + 1] = `{#t}` .. 1 // 2\n";
    const std::string name(300, 'n');
    TranslateResult c = Compile(source, name);
    ASSERT_TRUE(c.ok) << c.error;
    Container out;
    std::string error;
    ASSERT_TRUE(ReadContainer(c.source, out, error)) << error;
    EXPECT_EQ(out.chunkName, name);
    EXPECT_EQ(out.source, Translate(source, name).source);
}

// Containers of the first format (FNV-1a 64 checksum) written by an older compiler.
std::string FirstFormatContainer(std::string_view name, std::string_view source) {
    std::string out = "CVLU";
    auto put32 = [&](uint32_t v) {
        // Low byte first: version 1 becomes 01 00 00 00.
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put32(1);
    put32(static_cast<uint32_t>(name.size()));
    out += name;
    put32(static_cast<uint32_t>(source.size()));
    out += source;
    uint64_t h = 14695981039346656037ull;
    // The sum covers everything before it, magic and lengths included. Bytes must be unsigned, or
    // those from 0x80 up would sign-extend and change the hash; the multiplication wraps modulo
    // 2^64.
    for (unsigned char ch : out) h = (h ^ ch) * 1099511628211ull;
    for (int i = 0; i < 8; ++i) out += static_cast<char>((h >> (8 * i)) & 0xFF);
    return out;
}

TEST(Container, ReadsTheFirstFormat) {
    const std::string old = FirstFormatContainer("old.lua", "return 7");
    Container out;
    std::string error;
    ASSERT_TRUE(ReadContainer(old, out, error)) << error;
    EXPECT_EQ(out.chunkName, "old.lua");
    EXPECT_EQ(out.source, "return 7");

    std::string flipped = old;
    // Skips the 8 sum bytes and the final '7' to hit the space in "return 7"; the lengths stay
    // valid, so only the checksum can object.
    flipped[old.size() - 10] ^= 0x01;
    EXPECT_FALSE(ReadContainer(flipped, out, error));
    EXPECT_NE(error.find("checksum"), std::string::npos) << error;
    // A first-format sum under the new version number (or the reverse) is no match.
    std::string relabelled = old;
    // Byte 4 is the low byte of the version, right after the magic.
    relabelled[4] = 2;
    EXPECT_FALSE(ReadContainer(relabelled, out, error));
    EXPECT_NE(error.find("checksum"), std::string::npos) << error;
}

// Every damaged or foreign input is refused with a reason, never read past its end.
TEST(Container, RefusesDamagedOrForeignBytes) {
    const std::string good = WriteContainer("a.lua", "return 1");
    std::string flipped = good;
    flipped[good.size() - 10] ^= 0x20;  // inside the source text
    std::string flippedName = good;
    // The name starts at offset 12, after magic, version and name length, so this changes the '.'
    // of "a.lua".
    flippedName[13] ^= 0x01;
    std::string flippedSum = good;
    flippedSum[good.size() - 1] ^= 0x80;
    std::string badVersion = good;
    badVersion[4] = 9;
    std::string hugeLength = good;
    // A name length of 0xFFFFFFFF: the bounds check must not wrap when offsets are added to it.
    hugeLength[8] = hugeLength[9] = hugeLength[10] = hugeLength[11] = '\xff';
    const struct {
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"", "bad magic"},
        {"CVL", "bad magic"},
        {"\x1bLJ\x02\x00", "VM binary chunks"},
        {"local x = 1", "bad magic"},
        {WriteContainer("a.lua", "\x1bLJ\x02 binary"), "VM binary chunks"},
        {good.substr(0, good.size() - 1), "truncated"},
        {good.substr(0, 10), "truncated"},
        {good + "x", "trailing bytes"},
        {flipped, "checksum"},
        {flippedName, "checksum"},
        {flippedSum, "checksum"},
        {badVersion, "version 9"},
        {hugeLength, "truncated"},
    };
    // A fresh `error` per case keeps one case's reason from satisfying the next.
    for (const auto& c : cases) {
        Container out;
        std::string error;
        EXPECT_FALSE(ReadContainer(c.bytes, out, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(FormatNumber, ShortestRoundTripInLuauLayout) {
    // The pairs straddle each change of layout: 1e20 is written out but 1e21 takes an exponent,
    // 1e-6 stays decimal but 1e-7 becomes "1e-07". Zero keeps its sign, NaN drops it.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {1, "1"},
        {-42, "-42"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3, "0.3333333333333333"},
        {9007199254740991.0, "9007199254740991"},
        {9007199254740992.0, "9007199254740992"},
        {-4503599627370497.0, "-4503599627370497"},
        {1e15, "1000000000000000"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {1e100, "1e+100"},
        {1.5e300, "1.5e+300"},
        {0.00001, "0.00001"},
        {1e-6, "0.000001"},
        {1e-7, "1e-07"},
        {1.25e-10, "1.25e-10"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123456.789, "123456.789"},
        {1.0 / 0.0, "inf"},
        {-1.0 / 0.0, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    // Compares text, not values, since NaN equals nothing and -0 equals 0.
    for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace corvend::luau
