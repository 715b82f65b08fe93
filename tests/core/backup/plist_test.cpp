// The two facts read from a backup's property lists, and the bounds that keep
// hostile lists away from the parser.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/backup/backup_files.hpp"
#include "core/backup/ios.hpp"
#include "core/backup/plist_bounds.hpp"
#include "support/temp_dir.hpp"
#include "support/slurp.hpp"

namespace mlr {
namespace {

using test::slurp;

// Sample property lists in binary and XML form, used as realistic inputs.
const std::filesystem::path kPlists = std::filesystem::path(MLR_FIXTURES) / "backup" / "plists";

// Wraps body in the XML declaration, the property-list DOCTYPE and a <plist> element, which counts
// as one nesting level of its own.
std::string xml_plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

// Emits depth opening tags, then inner, then depth closing tags: nested_arrays(2, "x") is
// "<array><array>x</array></array>".
std::string nested_arrays(std::size_t depth, const std::string& inner = "") {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "<array>";
    s += inner;
    for (std::size_t i = 0; i < depth; ++i) s += "</array>";
    return s;
}

// A binary list of `count` arrays, array i holding `fanout` references to
// array i + 1 (or to itself when `cycle`); the last one is empty.
std::string bplist_arrays(std::size_t count, unsigned fanout, bool cycle = false) {
    // Magic and version. Object offsets count from the start of the string, this header included.
    std::string b = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < count; ++i) {
        offsets.push_back(b.size());
        const bool last = i + 1 == count && !cycle;
        // The header byte for array i. fanout is ORed into its low bits, so a value above 15 would
        // alter the upper ones. The last array gets no references.
        b += static_cast<char>(0xA0 | (last ? 0 : fanout));
        if (last) continue;
        // Each reference is the target's object index as four big-endian bytes. In a cycle, each
        // array points at itself.
        const std::uint32_t target = cycle ? static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(i + 1);
        for (unsigned f = 0; f < fanout; ++f)
            for (int k = 3; k >= 0; --k) b += static_cast<char>(target >> (8 * k));
    }
    const std::uint64_t table = b.size();
    // The offset table: each object's starting position as four big-endian bytes, in object order.
    for (const std::uint64_t o : offsets)
        for (int k = 3; k >= 0; --k) b += static_cast<char>(o >> (8 * k));
    std::string trailer(32, '\0');
    trailer[6] = 4;  // offset size
    trailer[7] = 4;  // reference size
    // Trailer bytes 8 to 15 take the object count and bytes 24 to 31 take the table position, both
    // big-endian; the rest stay zero apart from the two sizes. For example, bplist_arrays(1, 0) is
    // 8 header bytes, one array byte at offset 8, then the table at 9 holding 8, then the 32-byte
    // trailer: 45 bytes in all.
    for (int k = 0; k < 8; ++k) {
        trailer[15 - k] = static_cast<char>(static_cast<std::uint64_t>(count) >> (8 * k));
        trailer[31 - k] = static_cast<char>(table >> (8 * k));
    }
    return b + trailer;
}

TEST(ManifestEncryption, ReadsTheBooleanOfBinaryAndXmlLists) {
    struct Case {
        const char* file;
        bool encrypted;
    };
    // The binary ones lay keys before values, as the sync tool does: "true" lies
    // hundreds of bytes after its key. The XML ones are tab-indented.
    const Case cases[] = {
        {"manifest-encrypted.bplist", true},
        {"manifest-encrypted-interleaved.bplist", true},
        {"manifest-encrypted.xml", true},
        {"manifest-clear.bplist", false},
        {"manifest-clear.xml", false},
    };
    // manifest_says_encrypted takes a path and returns only a bool, which must match each sample's
    // IsEncrypted value.
    for (const Case& c : cases) EXPECT_EQ(manifest_says_encrypted(kPlists / c.file), c.encrypted) << c.file;
}

TEST(ManifestEncryption, AnythingButATopLevelBooleanIsFalse) {
    test::TempDir dir;
    const std::string bin = slurp(kPlists / "manifest-encrypted.bplist");
    struct Case {
        const char* name;
        std::string content;
    };
    // Only a boolean value under IsEncrypted in the root dictionary counts. The string "true", the
    // integer 1, a key in a nested dictionary and an array root all read as false, as do broken or
    // truncated files.
    const Case cases[] = {
        {"string value", xml_plist("<dict><key>IsEncrypted</key><string>true</string></dict>")},
        {"integer value", xml_plist("<dict><key>IsEncrypted</key><integer>1</integer></dict>")},
        {"missing key", xml_plist("<dict><key>WasPasscodeSet</key><true/></dict>")},
        {"nested key only", xml_plist("<dict><key>Lockdown</key><dict><key>IsEncrypted</key><true/></dict></dict>")},
        {"array root", xml_plist("<array><string>IsEncrypted</string><true/></array>")},
        {"empty", ""},
        {"garbage", "IsEncrypted\x09\x09\x09 not a property list"},
        {"truncated binary", bin.substr(0, bin.size() / 2)},
        {"unclosed xml", xml_plist("<dict><key>IsEncrypted</key><true/>")},
    };
    // dir.write creates the file and returns its path, which goes straight to the reader.
    for (const Case& c : cases) EXPECT_FALSE(manifest_says_encrypted(dir.write(c.name, c.content))) << c.name;
    EXPECT_FALSE(manifest_says_encrypted(dir / "absent"));
    // A directory and a missing path are both failures that read as false rather than raising an
    // error.
    EXPECT_FALSE(manifest_says_encrypted(dir.path()));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_FALSE(manifest_says_encrypted(dir / "fifo"));  // returns instead of waiting for a writer
}

TEST(ManifestEncryption, HostileNestingIsRefusedWithoutCrashOrBlowUp) {
    test::TempDir dir;
    const std::string top = "<dict><key>IsEncrypted</key><true/><key>Deep</key>";
    struct Case {
        const char* name;
        std::string content;
    };
    // Each list holds a top-level IsEncrypted set to true, so a false result means the file was
    // refused as a whole. The exponential case stores only 40 arrays, but each points twice at the
    // next, so walking them expands to about 2^40 visits. The cyclic case is one array referring
    // to itself.
    const Case cases[] = {
        {"deep xml", xml_plist(top + nested_arrays(200000) + "</dict>")},
        {"deep binary", bplist_arrays(200000, 1)},
        {"exponential binary", bplist_arrays(40, 2)},
        {"cyclic binary", bplist_arrays(1, 1, true)},
    };
    for (const Case& c : cases) EXPECT_FALSE(manifest_says_encrypted(dir.write(c.name, c.content))) << c.name;
}

TEST(PlistBounds, AcceptsRealListsAndRefusesWhatCouldFoolTheMeasure) {
    struct Case {
        const char* name;
        std::string content;
        bool within;
    };
    // plist_within_bounds measures raw bytes. It checks nesting depth and, for binary lists, how
    // many nodes a walk would visit once shared references are expanded: bplist_arrays(17, 2)
    // expands to 1 + 2 + … + 2^16 nodes. XML comments, CDATA, quoted attributes and a '<' inside a
    // tag are refused because they could hide tags from the count. A version other than 00 after
    // the magic is refused even with a well-formed body.
    const Case cases[] = {
        {"fixture binary", slurp(kPlists / "manifest-encrypted.bplist"), true},
        {"fixture interleaved", slurp(kPlists / "manifest-encrypted-interleaved.bplist"), true},
        {"fixture xml", slurp(kPlists / "manifest-clear.xml"), true},
        // <plist> is one level: 127 arrays inside it are the deepest allowed.
        {"xml at the depth bound", xml_plist(nested_arrays(kMaxPlistDepth - 1)), true},
        {"xml past the depth bound", xml_plist(nested_arrays(kMaxPlistDepth)), false},
        {"binary at the depth bound", bplist_arrays(kMaxPlistDepth, 1), true},
        {"binary past the depth bound", bplist_arrays(kMaxPlistDepth + 1, 1), false},
        {"binary sharing within the node bound", bplist_arrays(17, 2), true},   // 2^17 - 1 nodes
        {"binary sharing past the node bound", bplist_arrays(19, 2), false},   // 2^19 - 1 nodes
        {"self-closing tags", xml_plist("<dict><key>a</key><array/><key>b</key><true/></dict>"), true},
        {"comment", xml_plist("<!-- </array></array> --><array></array>"), false},
        {"cdata", xml_plist("<string><![CDATA[</string>]]></string>"), false},
        {"mismatched close", xml_plist("<array></dict>"), false},
        {"unclosed", xml_plist("<array>"), false},
        {"quoted attribute", xml_plist("<array x=\"/\"></array>"), false},
        {"quote left open", "<plist version=\"1.0/><array></array>\"></plist>", false},
        {"lt inside a tag", xml_plist("<array <array>></array>"), false},
        {"binary with a bad trailer", std::string("bplist00") + std::string(40, '\xFF'), false},
        {"binary of another version", "bplist15" + bplist_arrays(1, 0).substr(8), false},
    };
    for (const Case& c : cases) EXPECT_EQ(plist_within_bounds(c.content), c.within) << c.name;
}

TEST(InfoDeviceName, TakesTheTrimmedStringAfterTheKey) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> device;
    };
    // The first <string> after the Device Name key is taken, even past another element. It is
    // trimmed of spaces, including no-break and ideographic ones, and XML references are decoded
    // once, so "&#38;lt;" gives "&lt;", not "<". Malformed, out-of-range or unknown references are
    // kept as written, and text that is not UTF-8 gives no name.
    const Case cases[] = {
        {"spaces", "<key>Device Name</key>\n\t<string> Anna's iPhone\n</string>", "Anna's iPhone"},
        {"empty", "<key>Device Name</key><string></string>", ""},
        {"unicode spaces", "<key>Device Name</key><string>\xC2\xA0iPhone de Chlo\xC3\xA9\xE3\x80\x80</string>",
         "iPhone de Chlo\xC3\xA9"},
        {"no key", "<key>Display Name</key><string>x</string>", std::nullopt},
        {"no string", "<key>Device Name</key><integer>3</integer>", std::nullopt},
        {"no end", "<key>Device Name</key><string>x", std::nullopt},
        {"not utf8", "<key>Device Name</key><string>x\xFF</string>", std::nullopt},
        {"a string further on", "<key>Device Name</key><integer>1</integer><string>plus loin</string>", "plus loin"},
        {"only a string", "<string>x</string>", std::nullopt},
        {"named references", "<key>Device Name</key><string>Zo\xC3\xA9 &amp; L\xC3\xA9" "a &lt;3 &gt; &quot;&apos;</string>",
         "Zo\xC3\xA9 & L\xC3\xA9" "a <3 > \"'"},
        {"numeric references", "<key>Device Name</key><string>&#233;&#xE9;&#x1F4F1;&#38;lt;</string>",
         "\xC3\xA9\xC3\xA9\xF0\x9F\x93\xB1&lt;"},
        {"invalid references stay", "<key>Device Name</key><string>&#0;&#xD800;&#x110000;&#99999999999;&#x;&nbsp;&amp &;</string>",
         "&#0;&#xD800;&#x110000;&#99999999999;&#x;&nbsp;&amp &;"},
    };
    // Each case is the whole file, with no plist wrapper, so the reader searches the raw text for
    // the key.
    for (const Case& c : cases) EXPECT_EQ(info_device_name(dir.write(c.name, c.content)), c.device) << c.name;
    EXPECT_EQ(info_device_name(dir / "absent"), std::nullopt);
    EXPECT_EQ(info_device_name(std::filesystem::path(MLR_FIXTURES) / "backup" / "basic" / "Info.plist"),
              "iPhone de Chlo\xC3\xA9");
}

}  // namespace
}  // namespace mlr
