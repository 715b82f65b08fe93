/*
 * Builds the table of recognised formats and turns a probe into a final extension and category.
 * Each FormatSpec pairs a magic pattern, which may sit at an offset, and an optional footer with
 * size bounds and optional size, extension and validation functions defined elsewhere.
 * format_table returns the specs sorted so that longer magics come first. kind_of asks a spec's
 * ext_fn for a refined extension, and category_of files it through refined_categories, falling
 * back to the spec's own category. may_yield, category_id and parse_category let callers test
 * categories and convert them to and from text.
 */
#include <algorithm>
#include <array>
#include <string>

#include "core/format_spec.hpp"
#include "core/formats/format_functions.hpp"

namespace mlr {
namespace {

// Kept 64-bit so that the largest bounds, such as 16 * GiB (2^34), are computed without overflow.
constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// The span points into the array rather than copying it. The arrays below are constexpr at
// namespace scope, so they have static storage and the table's spans stay valid for the whole run.
template <std::size_t N>
constexpr std::span<const std::uint8_t> lit(const std::array<std::uint8_t, N>& a) {
    return {a.data(), a.size()};
}
// Each argument is cast to uint8_t, so character literals and hex values can be mixed. The array's
// length is the argument count: b('B', 'M') gives 2 bytes.
template <class... T>
constexpr std::array<std::uint8_t, sizeof...(T)> b(T... v) {
    return {static_cast<std::uint8_t>(v)...};
}

// M_ arrays are the bytes a file starts with (or holds at its spec's magic_offset), and F_ arrays
// are its closing bytes.
constexpr auto M_JPEG = b(0xFF, 0xD8, 0xFF);
constexpr auto F_JPEG = b(0xFF, 0xD9);
constexpr auto M_PNG = b(0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A);
constexpr auto F_PNG = b('I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82);
constexpr auto M_GIF87 = b('G', 'I', 'F', '8', '7', 'a');
constexpr auto M_GIF89 = b('G', 'I', 'F', '8', '9', 'a');
constexpr auto F_GIF = b(0x00, 0x3B);
constexpr auto M_BMP = b('B', 'M');
constexpr auto M_TIFF_LE = b(0x49, 0x49, 0x2A, 0x00);
constexpr auto M_TIFF_BE = b(0x4D, 0x4D, 0x00, 0x2A);
// Begins with the same four bytes as M_TIFF_LE and is 10 bytes long, so the length sort in
// format_table places cr2 ahead of tiff_le.
constexpr auto M_CR2 = b(0x49, 0x49, 0x2A, 0x00, 0x10, 0x00, 0x00, 0x00, 0x43, 0x52);
constexpr auto M_ICO = b(0x00, 0x00, 0x01, 0x00);
constexpr auto M_PSD = b('8', 'B', 'P', 'S');
// Matched at magic_offset 4, after the 32-bit size of the first box. This agrees with size_mp4,
// which reads the type at pos + 4.
constexpr auto M_MP4 = b('f', 't', 'y', 'p');
constexpr auto M_MKV = b(0x1A, 0x45, 0xDF, 0xA3);
constexpr auto M_FLV = b(0x46, 0x4C, 0x56, 0x01);
constexpr auto M_MPEG_PS = b(0x00, 0x00, 0x01, 0xBA);
constexpr auto M_ID3 = b('I', 'D', '3');
constexpr auto M_OGG = b('O', 'g', 'g', 'S');
constexpr auto M_FLAC = b('f', 'L', 'a', 'C');
constexpr auto M_MIDI = b('M', 'T', 'h', 'd');
constexpr auto M_RIFF = b('R', 'I', 'F', 'F');
constexpr auto M_PDF = b('%', 'P', 'D', 'F', '-');
constexpr auto F_PDF = b('%', '%', 'E', 'O', 'F');
constexpr auto M_OLE2 = b(0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1);
constexpr auto M_RTF = b('{', '\\', 'r', 't', 'f');
constexpr auto M_BPLIST = b('b', 'p', 'l', 'i', 's', 't', '0');
constexpr auto M_XML = b('<', '?', 'x', 'm', 'l', ' ');
constexpr auto M_ZIP = b(0x50, 0x4B, 0x03, 0x04);
constexpr auto M_RAR4 = b(0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00);
constexpr auto M_RAR5 = b(0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00);
constexpr auto M_7Z = b(0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C);
constexpr auto M_GZIP = b(0x1F, 0x8B, 0x08);
constexpr auto M_BZIP2 = b('B', 'Z', 'h');
constexpr auto M_XZ = b(0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00);
// Matched at magic_offset 257 of the first header, the same offset size_tar checks for every
// member.
constexpr auto M_TAR = b('u', 's', 't', 'a', 'r');
constexpr auto M_ISO = b('C', 'D', '0', '0', '1');
// 16 bytes including the trailing zero, the longest magic here, so sqlite sorts first.
constexpr auto M_SQLITE = b('S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0x00);
constexpr auto M_PST = b('!', 'B', 'D', 'N');
constexpr auto M_PE = b('M', 'Z');
constexpr auto M_ELF = b(0x7F, 'E', 'L', 'F');
constexpr auto M_CLASS = b(0xCA, 0xFE, 0xBA, 0xBE);
constexpr auto M_LNK = b(0x4C, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02, 0x00);
constexpr auto M_EVTX = b('E', 'l', 'f', 'F', 'i', 'l', 'e', 0x00);
constexpr auto M_PCAP = b(0xD4, 0xC3, 0xB2, 0xA1);

using enum Category;

// What a file turned out to be decides where it is filed, not the container
// family that found it (an animated cursor sits with the icons).
constexpr RefinedCategory R_RIFF[] = {{"avi", Video}, {"ani", Image}, {"webp", Image}};
// Keys are extensions that ext_mp4 can return. Those not listed (mp4, mov, 3gp, m4v) keep the
// spec's own category, Video.
constexpr RefinedCategory R_MP4[] = {{"m4a", Audio}, {"avif", Image}, {"heic", Image}, {"cr3", Image}};
// Every listed extension is filed as Document. Anything else found by ext_zip stays an Archive.
constexpr RefinedCategory R_ZIP[] = {{"docx", Document}, {"xlsx", Document}, {"pptx", Document}, {"odt", Document},
                                     {"ods", Document},  {"odp", Document},  {"epub", Document}};

}  // namespace

// Builds a new vector on each call. min_size and max_size are byte counts.
std::vector<FormatSpec> format_table() {
    // The written order matters only between specs whose magics have equal length, because the
    // stable sort keeps it. Examples are gif87 before gif89, tiff_le before tiff_be, and rar4
    // before rar5.
    std::vector<FormatSpec> t{
        {.key = "jpeg", .ext = "jpg", .label = "Image JPEG", .magic = lit(M_JPEG), .footer = lit(F_JPEG),
         .min_size = 512, .max_size = 128 * MiB, .size_fn = size_jpeg, .validate_fn = validate_jpeg, .category = Image,
         .carvable = true},
        {.key = "png", .ext = "png", .label = "Image PNG", .magic = lit(M_PNG), .footer = lit(F_PNG), .min_size = 128,
         .max_size = 256 * MiB, .size_fn = size_png, .category = Image, .strict_size = true, .carvable = true},
        {.key = "gif87", .ext = "gif", .label = "Image GIF", .magic = lit(M_GIF87), .footer = lit(F_GIF),
         .min_size = 64, .max_size = 64 * MiB, .size_fn = size_gif, .category = Image, .carvable = true},
        {.key = "gif89", .ext = "gif", .label = "Image GIF", .magic = lit(M_GIF89), .footer = lit(F_GIF),
         .min_size = 64, .max_size = 64 * MiB, .size_fn = size_gif, .category = Image, .carvable = true},
        {.key = "bmp", .ext = "bmp", .label = "Image BMP", .magic = lit(M_BMP), .min_size = 64, .max_size = 256 * MiB,
         .size_fn = size_bmp, .validate_fn = validate_bmp, .category = Image, .strict_size = true, .carvable = true},
        {.key = "tiff_le", .ext = "tif", .label = "Image TIFF / RAW", .magic = lit(M_TIFF_LE), .min_size = 64,
         .max_size = 512 * MiB, .size_fn = size_tiff, .category = Image, .strict_size = true, .carvable = true},
        {.key = "tiff_be", .ext = "tif", .label = "Image TIFF / RAW", .magic = lit(M_TIFF_BE), .min_size = 64,
         .max_size = 512 * MiB, .size_fn = size_tiff, .category = Image, .strict_size = true, .carvable = true},
        {.key = "cr2", .ext = "cr2", .label = "Photo RAW Canon", .magic = lit(M_CR2), .min_size = 64,
         .max_size = 512 * MiB, .size_fn = size_tiff, .category = Image, .strict_size = true, .carvable = true},
        {.key = "ico", .ext = "ico", .label = "Icône Windows", .magic = lit(M_ICO), .min_size = 64, .max_size = 4 * MiB,
         .size_fn = size_ico, .validate_fn = validate_ico, .category = Image, .strict_size = true, .carvable = true},
        {.key = "psd", .ext = "psd", .label = "Document Photoshop", .magic = lit(M_PSD), .min_size = 64,
         .max_size = 512 * MiB, .validate_fn = validate_psd, .category = Image, .carvable = true},
        {.key = "mp4", .ext = "mp4", .label = "Vidéo MP4 / MOV", .magic = lit(M_MP4), .magic_offset = 4,
         .min_size = 4 * KiB, .max_size = 8 * GiB, .size_fn = size_mp4, .ext_fn = ext_mp4, .category = Video,
         .strict_size = true, .carvable = true, .refined_categories = R_MP4},
        {.key = "mkv", .ext = "mkv", .label = "Vidéo Matroska / WebM", .magic = lit(M_MKV), .min_size = 4 * KiB,
         .max_size = 8 * GiB, .size_fn = size_mkv, .ext_fn = ext_mkv, .category = Video, .strict_size = true,
         .carvable = true},
        {.key = "flv", .ext = "flv", .label = "Vidéo Flash", .magic = lit(M_FLV), .min_size = 4 * KiB,
         .max_size = 2 * GiB, .category = Video, .carvable = true},
        {.key = "mpeg_ps", .ext = "mpg", .label = "Vidéo MPEG", .magic = lit(M_MPEG_PS), .min_size = 4 * KiB,
         .max_size = 2 * GiB, .category = Video, .carvable = true},
        {.key = "mp3_id3", .ext = "mp3", .label = "Audio MP3", .magic = lit(M_ID3), .min_size = 16 * KiB,
         .max_size = 256 * MiB, .size_fn = size_mp3, .category = Audio, .strict_size = true, .carvable = true},
        {.key = "ogg", .ext = "ogg", .label = "Audio OGG", .magic = lit(M_OGG), .min_size = 64, .max_size = 512 * MiB,
         .size_fn = size_ogg, .category = Audio, .strict_size = true, .carvable = true},
        {.key = "flac", .ext = "flac", .label = "Audio FLAC", .magic = lit(M_FLAC), .min_size = 64,
         .max_size = 512 * MiB, .validate_fn = validate_flac, .category = Audio, .carvable = true},
        {.key = "midi", .ext = "mid", .label = "Fichier MIDI", .magic = lit(M_MIDI), .min_size = 22,
         .max_size = 64 * MiB, .validate_fn = validate_midi, .category = Audio, .carvable = true},
        {.key = "riff", .ext = "riff", .label = "Conteneur RIFF", .magic = lit(M_RIFF), .min_size = 64,
         .max_size = 4 * GiB, .size_fn = size_riff, .ext_fn = ext_riff, .validate_fn = validate_riff, .category = Audio,
         .strict_size = true, .carvable = true, .refined_categories = R_RIFF},
        {.key = "pdf", .ext = "pdf", .label = "Document PDF", .magic = lit(M_PDF), .footer = lit(F_PDF),
         .footer_extra = 2, .min_size = 512, .max_size = 256 * MiB, .size_fn = size_pdf, .category = Document,
         .carvable = true},
        {.key = "ole2", .ext = "doc", .label = "Document Office 97-2003", .magic = lit(M_OLE2), .min_size = 4 * KiB,
         .max_size = 512 * MiB, .size_fn = size_ole2, .ext_fn = ext_ole2, .category = Document, .strict_size = true,
         .carvable = true},
        {.key = "rtf", .ext = "rtf", .label = "Document RTF", .magic = lit(M_RTF), .min_size = 64, .max_size = 64 * MiB,
         .category = Document, .carvable = true},
        {.key = "bplist", .ext = "plist", .label = "Liste de propriétés Apple", .magic = lit(M_BPLIST), .min_size = 16,
         .max_size = 256 * MiB, .category = Document},
        {.key = "xml", .ext = "xml", .label = "Document XML", .magic = lit(M_XML), .min_size = 16,
         .max_size = 256 * MiB, .category = Document},
        {.key = "zip", .ext = "zip", .label = "Archive ZIP / Office", .magic = lit(M_ZIP), .min_size = 128,
         .max_size = 4 * GiB, .size_fn = size_zip, .ext_fn = ext_zip, .category = Archive, .strict_size = true,
         .carvable = true, .refined_categories = R_ZIP},
        {.key = "rar4", .ext = "rar", .label = "Archive RAR", .magic = lit(M_RAR4), .min_size = 128,
         .max_size = 4 * GiB, .category = Archive, .carvable = true},
        {.key = "rar5", .ext = "rar", .label = "Archive RAR 5", .magic = lit(M_RAR5), .min_size = 128,
         .max_size = 4 * GiB, .category = Archive, .carvable = true},
        {.key = "7z", .ext = "7z", .label = "Archive 7-Zip", .magic = lit(M_7Z), .min_size = 64, .max_size = 4 * GiB,
         .size_fn = size_7z, .category = Archive, .strict_size = true, .carvable = true},
        {.key = "gzip", .ext = "gz", .label = "Archive GZIP", .magic = lit(M_GZIP), .min_size = 64, .max_size = 2 * GiB,
         .validate_fn = validate_gzip, .category = Archive, .carvable = true},
        {.key = "bzip2", .ext = "bz2", .label = "Archive BZIP2", .magic = lit(M_BZIP2), .min_size = 64,
         .max_size = 2 * GiB, .validate_fn = validate_bzip2, .category = Archive, .carvable = true},
        {.key = "xz", .ext = "xz", .label = "Archive XZ", .magic = lit(M_XZ), .min_size = 64, .max_size = 2 * GiB,
         .category = Archive, .carvable = true},
        {.key = "tar", .ext = "tar", .label = "Archive TAR", .magic = lit(M_TAR), .magic_offset = 257, .min_size = 64,
         .max_size = 8 * GiB, .size_fn = size_tar, .category = Archive, .strict_size = true, .carvable = true},
        {.key = "iso", .ext = "iso", .label = "Image ISO 9660", .magic = lit(M_ISO), .magic_offset = 32769,
         .min_size = 1 * MiB, .max_size = 16 * GiB, .size_fn = size_iso, .category = Archive, .strict_size = true,
         .carvable = true},
        {.key = "sqlite", .ext = "sqlite", .label = "Base SQLite", .magic = lit(M_SQLITE), .min_size = 512,
         .max_size = 8 * GiB, .size_fn = size_sqlite, .category = Database, .strict_size = true, .carvable = true},
        {.key = "pst", .ext = "pst", .label = "Archive Outlook", .magic = lit(M_PST), .min_size = 1 * KiB,
         .max_size = 2 * GiB, .category = Database, .carvable = true},
        {.key = "pe", .ext = "exe", .label = "Exécutable Windows", .magic = lit(M_PE), .min_size = 1 * KiB,
         .max_size = 512 * MiB, .size_fn = size_pe, .category = Executable, .strict_size = true, .carvable = true},
        {.key = "elf", .ext = "elf", .label = "Exécutable ELF", .magic = lit(M_ELF), .min_size = 1 * KiB,
         .max_size = 512 * MiB, .size_fn = size_elf, .category = Executable, .strict_size = true, .carvable = true},
        {.key = "class", .ext = "class", .label = "Classe Java", .magic = lit(M_CLASS), .min_size = 256,
         .max_size = 16 * MiB, .category = Executable, .carvable = true},
        {.key = "lnk", .ext = "lnk", .label = "Raccourci Windows", .magic = lit(M_LNK), .min_size = 76,
         .max_size = 64 * KiB, .validate_fn = validate_lnk, .category = System, .carvable = true},
        {.key = "evtx", .ext = "evtx", .label = "Journal d'événements Windows", .magic = lit(M_EVTX), .min_size = 64,
         .max_size = 16 * MiB, .category = System, .carvable = true},
        {.key = "pcap", .ext = "pcap", .label = "Capture réseau", .magic = lit(M_PCAP), .min_size = 64,
         .max_size = 64 * MiB, .category = System, .carvable = true},
    };
    // Sorts by descending magic length, and ties keep their written order. With the lengths above,
    // sqlite (16) comes first, then cr2 (10), then 8-byte magics such as png and ole2, and mp3_id3
    // (3) ends behind the 2-byte bmp and pe only because those are shorter. The comparator must
    // stay a strict ordering; using >= here would break stable_sort.
    std::stable_sort(t.begin(), t.end(),
                     [](const FormatSpec& a, const FormatSpec& z) { return a.magic.size() > z.magic.size(); });
    return t;
}

// A linear search in which the first entry with an equal extension wins. An empty list or an
// unlisted extension returns the spec's base category. For riff, "ani" gives Image, while "wav" is
// unlisted and stays Audio.
Category FormatSpec::category_of(std::string_view refined) const {
    for (const RefinedCategory& r : refined_categories)
        if (r.ext == refined) return r.category;
    return category;
}

// Starts from the static extension and replaces it only when ext_fn exists and returns a value.
// ext_riff returns nullopt for an unknown form type, so such a file stays "riff" and Audio.
// ext_mp4 substitutes "mp4" itself, so an unknown brand becomes "mp4" and Video.
FileKind FormatSpec::kind_of(ProbeCtx& ctx) const {
    std::string_view found = ext;
    if (ext_fn != nullptr)
        if (auto refined = ext_fn(ctx)) found = *refined;
    return {found, category_of(found)};
}

// True for the base category or any refined one. The mp4 spec can yield Video, Audio or Image,
// while a spec without refined_categories yields only its own.
bool FormatSpec::may_yield(Category c) const {
    return c == category || std::any_of(refined_categories.begin(), refined_categories.end(),
                                        [c](const RefinedCategory& r) { return r.category == c; });
}

// Indexes kIds by the enumerator's value, so c must be one of the eight Category values. The names
// must also stay in the same order as the enumerators are declared.
std::string_view category_id(Category c) {
    static constexpr std::string_view kIds[] = {"image",   "video",    "audio",      "document",
                                                "archive", "database", "executable", "system"};
    return kIds[static_cast<int>(c)];
}

// Only ASCII A-Z is lowered; other bytes, including those of UTF-8 accented letters, are left as
// they are. "Vidéo" becomes "vidéo" and matches, but "VIDÉO" becomes "vidÉo" and does not. No
// trimming is done, so " image" or an empty name returns nullopt.
std::optional<Category> parse_category(std::string_view name) {
    std::string lowered(name);
    for (char& ch : lowered)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    struct Alias {
        std::string_view name;
        Category cat;
    };
    // English and French forms, singular and plural, with accented and unaccented spellings listed
    // side by side ("systeme", "système").
    static constexpr Alias kAliases[] = {
        {"image", Image},       {"images", Image},         {"video", Video},       {"videos", Video},
        {"vidéo", Video},       {"vidéos", Video},         {"audio", Audio},       {"son", Audio},
        {"doc", Document},      {"docs", Document},        {"document", Document}, {"documents", Document},
        {"archive", Archive},   {"archives", Archive},     {"db", Database},       {"base", Database},
        {"database", Database}, {"exe", Executable},       {"executable", Executable},
        {"system", System},     {"systeme", System},       {"système", System},
    };
    // Needs an exact match after lowering. The names are all distinct, so the order of the list
    // does not change the result.
    for (const auto& a : kAliases)
        if (a.name == lowered) return a.cat;
    return std::nullopt;
}

}  // namespace mlr
