#include <algorithm>
#include <array>
#include <string>

#include "core/format_spec.hpp"
#include "core/formats/format_functions.hpp"

namespace mlr {
namespace {

constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

template <std::size_t N>
constexpr std::span<const std::uint8_t> lit(const std::array<std::uint8_t, N>& a) {
    return {a.data(), a.size()};
}
template <class... T>
constexpr std::array<std::uint8_t, sizeof...(T)> b(T... v) {
    return {static_cast<std::uint8_t>(v)...};
}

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
constexpr auto M_CR2 = b(0x49, 0x49, 0x2A, 0x00, 0x10, 0x00, 0x00, 0x00, 0x43, 0x52);
constexpr auto M_ICO = b(0x00, 0x00, 0x01, 0x00);
constexpr auto M_PSD = b('8', 'B', 'P', 'S');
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
constexpr auto M_TAR = b('u', 's', 't', 'a', 'r');
constexpr auto M_ISO = b('C', 'D', '0', '0', '1');
constexpr auto M_SQLITE = b('S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0x00);
constexpr auto M_PST = b('!', 'B', 'D', 'N');
constexpr auto M_PE = b('M', 'Z');
constexpr auto M_ELF = b(0x7F, 'E', 'L', 'F');
constexpr auto M_CLASS = b(0xCA, 0xFE, 0xBA, 0xBE);
constexpr auto M_LNK = b(0x4C, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02, 0x00);
constexpr auto M_EVTX = b('E', 'l', 'f', 'F', 'i', 'l', 'e', 0x00);
constexpr auto M_PCAP = b(0xD4, 0xC3, 0xB2, 0xA1);

constexpr bool S = true, C = true, _ = false;
using enum Category;

// What a file turned out to be decides where it is filed, not the container
// family that found it (an animated cursor sits with the icons).
constexpr RefinedCategory R_RIFF[] = {{"avi", Video}, {"ani", Image}, {"webp", Image}};
constexpr RefinedCategory R_MP4[] = {{"m4a", Audio}, {"avif", Image}, {"heic", Image}, {"cr3", Image}};
constexpr RefinedCategory R_ZIP[] = {{"docx", Document}, {"xlsx", Document}, {"pptx", Document}, {"odt", Document},
                                     {"ods", Document},  {"odp", Document},  {"epub", Document}};

FormatSpec row(std::string_view key, std::string_view ext, std::string_view label, std::span<const std::uint8_t> magic,
               std::uint64_t at, std::optional<std::span<const std::uint8_t>> footer, std::uint64_t extra,
               std::uint64_t min, std::uint64_t max, SizeFn size, ExtFn refine, ValidateFn validate, Category cat,
               bool strict, bool carvable, std::span<const RefinedCategory> refined = {}) {
    return FormatSpec{key, ext, label, magic, at, footer, extra, min, max, size, refine, validate, cat, strict,
                      carvable, refined};
}

}  // namespace

std::vector<FormatSpec> format_table() {
    const auto none = std::nullopt;
    std::vector<FormatSpec> t{
        row("jpeg", "jpg", "Image JPEG", lit(M_JPEG), 0, lit(F_JPEG), 0, 512, 128 * MiB, size_jpeg, nullptr, validate_jpeg, Image, _, C),
        row("png", "png", "Image PNG", lit(M_PNG), 0, lit(F_PNG), 0, 128, 256 * MiB, size_png, nullptr, nullptr, Image, S, C),
        row("gif87", "gif", "Image GIF", lit(M_GIF87), 0, lit(F_GIF), 0, 64, 64 * MiB, size_gif, nullptr, nullptr, Image, _, C),
        row("gif89", "gif", "Image GIF", lit(M_GIF89), 0, lit(F_GIF), 0, 64, 64 * MiB, size_gif, nullptr, nullptr, Image, _, C),
        row("bmp", "bmp", "Image BMP", lit(M_BMP), 0, none, 0, 64, 256 * MiB, size_bmp, nullptr, validate_bmp, Image, S, C),
        row("tiff_le", "tif", "Image TIFF / RAW", lit(M_TIFF_LE), 0, none, 0, 64, 512 * MiB, size_tiff, nullptr, nullptr, Image, S, C),
        row("tiff_be", "tif", "Image TIFF / RAW", lit(M_TIFF_BE), 0, none, 0, 64, 512 * MiB, size_tiff, nullptr, nullptr, Image, S, C),
        row("cr2", "cr2", "Photo RAW Canon", lit(M_CR2), 0, none, 0, 64, 512 * MiB, size_tiff, nullptr, nullptr, Image, S, C),
        row("ico", "ico", "Icône Windows", lit(M_ICO), 0, none, 0, 64, 4 * MiB, size_ico, nullptr, nullptr, Image, S, C),
        row("psd", "psd", "Document Photoshop", lit(M_PSD), 0, none, 0, 64, 512 * MiB, nullptr, nullptr, validate_psd, Image, _, C),
        row("mp4", "mp4", "Vidéo MP4 / MOV", lit(M_MP4), 4, none, 0, 4 * KiB, 8 * GiB, size_mp4, ext_mp4, nullptr, Video, S, C, R_MP4),
        row("mkv", "mkv", "Vidéo Matroska / WebM", lit(M_MKV), 0, none, 0, 4 * KiB, 8 * GiB, size_mkv, ext_mkv, nullptr, Video, S, C),
        row("flv", "flv", "Vidéo Flash", lit(M_FLV), 0, none, 0, 4 * KiB, 2 * GiB, nullptr, nullptr, nullptr, Video, _, C),
        row("mpeg_ps", "mpg", "Vidéo MPEG", lit(M_MPEG_PS), 0, none, 0, 4 * KiB, 2 * GiB, nullptr, nullptr, nullptr, Video, _, C),
        row("mp3_id3", "mp3", "Audio MP3", lit(M_ID3), 0, none, 0, 16 * KiB, 256 * MiB, size_mp3, nullptr, nullptr, Audio, S, C),
        row("ogg", "ogg", "Audio OGG", lit(M_OGG), 0, none, 0, 64, 512 * MiB, size_ogg, nullptr, nullptr, Audio, S, C),
        row("flac", "flac", "Audio FLAC", lit(M_FLAC), 0, none, 0, 64, 512 * MiB, nullptr, nullptr, validate_flac, Audio, _, C),
        row("midi", "mid", "Fichier MIDI", lit(M_MIDI), 0, none, 0, 22, 64 * MiB, nullptr, nullptr, validate_midi, Audio, _, C),
        row("riff", "riff", "Conteneur RIFF", lit(M_RIFF), 0, none, 0, 64, 4 * GiB, size_riff, ext_riff, validate_riff, Audio, S, C, R_RIFF),
        row("pdf", "pdf", "Document PDF", lit(M_PDF), 0, lit(F_PDF), 2, 512, 256 * MiB, size_pdf, nullptr, nullptr, Document, _, C),
        row("ole2", "doc", "Document Office 97-2003", lit(M_OLE2), 0, none, 0, 4 * KiB, 512 * MiB, size_ole2, ext_ole2, nullptr, Document, S, C),
        row("rtf", "rtf", "Document RTF", lit(M_RTF), 0, none, 0, 64, 64 * MiB, nullptr, nullptr, nullptr, Document, _, C),
        row("bplist", "plist", "Liste de propriétés Apple", lit(M_BPLIST), 0, none, 0, 16, 256 * MiB, nullptr, nullptr, nullptr, Document, _, _),
        row("xml", "xml", "Document XML", lit(M_XML), 0, none, 0, 16, 256 * MiB, nullptr, nullptr, nullptr, Document, _, _),
        row("zip", "zip", "Archive ZIP / Office", lit(M_ZIP), 0, none, 0, 128, 4 * GiB, size_zip, ext_zip, nullptr, Archive, S, C, R_ZIP),
        row("rar4", "rar", "Archive RAR", lit(M_RAR4), 0, none, 0, 128, 4 * GiB, nullptr, nullptr, nullptr, Archive, _, C),
        row("rar5", "rar", "Archive RAR 5", lit(M_RAR5), 0, none, 0, 128, 4 * GiB, nullptr, nullptr, nullptr, Archive, _, C),
        row("7z", "7z", "Archive 7-Zip", lit(M_7Z), 0, none, 0, 64, 4 * GiB, size_7z, nullptr, nullptr, Archive, S, C),
        row("gzip", "gz", "Archive GZIP", lit(M_GZIP), 0, none, 0, 64, 2 * GiB, nullptr, nullptr, validate_gzip, Archive, _, C),
        row("bzip2", "bz2", "Archive BZIP2", lit(M_BZIP2), 0, none, 0, 64, 2 * GiB, nullptr, nullptr, validate_bzip2, Archive, _, C),
        row("xz", "xz", "Archive XZ", lit(M_XZ), 0, none, 0, 64, 2 * GiB, nullptr, nullptr, nullptr, Archive, _, C),
        row("tar", "tar", "Archive TAR", lit(M_TAR), 257, none, 0, 64, 8 * GiB, size_tar, nullptr, nullptr, Archive, S, C),
        row("iso", "iso", "Image ISO 9660", lit(M_ISO), 32769, none, 0, 1 * MiB, 16 * GiB, size_iso, nullptr, nullptr, Archive, S, C),
        row("sqlite", "sqlite", "Base SQLite", lit(M_SQLITE), 0, none, 0, 512, 8 * GiB, size_sqlite, nullptr, nullptr, Database, S, C),
        row("pst", "pst", "Archive Outlook", lit(M_PST), 0, none, 0, 1 * KiB, 2 * GiB, nullptr, nullptr, nullptr, Database, _, C),
        row("pe", "exe", "Exécutable Windows", lit(M_PE), 0, none, 0, 1 * KiB, 512 * MiB, size_pe, nullptr, nullptr, Executable, S, C),
        row("elf", "elf", "Exécutable ELF", lit(M_ELF), 0, none, 0, 1 * KiB, 512 * MiB, size_elf, nullptr, nullptr, Executable, S, C),
        row("class", "class", "Classe Java", lit(M_CLASS), 0, none, 0, 256, 16 * MiB, nullptr, nullptr, nullptr, Executable, _, C),
        row("lnk", "lnk", "Raccourci Windows", lit(M_LNK), 0, none, 0, 76, 64 * KiB, nullptr, nullptr, validate_lnk, System, _, C),
        row("evtx", "evtx", "Journal d'événements Windows", lit(M_EVTX), 0, none, 0, 64, 16 * MiB, nullptr, nullptr, nullptr, System, _, C),
        row("pcap", "pcap", "Capture réseau", lit(M_PCAP), 0, none, 0, 64, 64 * MiB, nullptr, nullptr, nullptr, System, _, C),
    };
    std::stable_sort(t.begin(), t.end(),
                     [](const FormatSpec& a, const FormatSpec& z) { return a.magic.size() > z.magic.size(); });
    return t;
}

Category FormatSpec::category_of(std::string_view refined) const {
    for (const RefinedCategory& r : refined_categories)
        if (r.ext == refined) return r.category;
    return category;
}

FileKind FormatSpec::kind_of(ProbeCtx& ctx) const {
    std::string_view found = ext;
    if (ext_fn != nullptr)
        if (auto refined = ext_fn(ctx)) found = *refined;
    return {found, category_of(found)};
}

bool FormatSpec::may_yield(Category c) const {
    return c == category || std::any_of(refined_categories.begin(), refined_categories.end(),
                                        [c](const RefinedCategory& r) { return r.category == c; });
}

std::string_view category_id(Category c) {
    static constexpr std::string_view kIds[] = {"image",   "video",    "audio",      "document",
                                                "archive", "database", "executable", "system"};
    return kIds[static_cast<int>(c)];
}

std::optional<Category> parse_category(std::string_view name) {
    std::string lowered(name);
    for (char& ch : lowered)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    struct Alias {
        std::string_view name;
        Category cat;
    };
    static constexpr Alias kAliases[] = {
        {"image", Image},       {"images", Image},         {"video", Video},       {"videos", Video},
        {"vidéo", Video},       {"vidéos", Video},         {"audio", Audio},       {"son", Audio},
        {"doc", Document},      {"docs", Document},        {"document", Document}, {"documents", Document},
        {"archive", Archive},   {"archives", Archive},     {"db", Database},       {"base", Database},
        {"database", Database}, {"exe", Executable},       {"executable", Executable},
        {"system", System},     {"systeme", System},       {"système", System},
    };
    for (const auto& a : kAliases)
        if (a.name == lowered) return a.cat;
    return std::nullopt;
}

}  // namespace mlr
