// Host tool of the Windows cross-check: prints what a Windows executable carries that the build
// is responsible for (subsystem, stack reserve, imported DLLs, the resource tree with its icon
// groups decoded and its manifests in full), so that scripts/cross-build-windows can check it
// without Windows. Every read is bounds-checked; a malformed file is reported, not trusted.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

constexpr std::uint16_t Pe32PlusMagic = 0x20B;
constexpr std::uint32_t ImportDirectory = 1;
constexpr std::uint32_t ResourceDirectory = 2;
// In a resource entry this bit marks a name stored as a string, or a target that is another
// directory; the other bits are then an offset from the start of the resources.
constexpr std::uint32_t HighBit = 0x80000000u;
constexpr std::uint32_t IconType = 3;
constexpr std::uint32_t GroupIconType = 14;
constexpr std::uint32_t VersionType = 16;
constexpr std::uint32_t ManifestType = 24;

class Image
{
public:
    explicit Image(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    bool has(std::size_t offset, std::size_t count) const
    {
        // Compared with the bytes that remain rather than as offset + count, which could wrap
        // around for a huge count.
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }
    std::uint32_t u(std::size_t offset, int width) const
    {
        // Little-endian, highest byte first into value: the bytes 34 12 give 0x1234. Bytes past
        // the end read as 0, so callers that must tell a short file from a zero field ask has()
        // first. Width is at most 4.
        std::uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | (has(offset + i, 1) ? bytes_[offset + i] : 0u);
        return value;
    }
    std::uint64_t u64(std::size_t offset) const
    {
        return u(offset, 4) | (std::uint64_t{u(offset + 4, 4)} << 32);
    }
    // Unlike u(), this checks nothing: the caller must have established the range with has() or
    // fileOffset().
    const std::uint8_t* at(std::size_t offset) const { return bytes_.data() + offset; }

    struct Section {
        std::uint32_t address, size, file;
    };
    // Filled by inspect() with ranges it has found to lie within the file; until then fileOffset()
    // finds nothing.
    std::vector<Section> sections;

    // File offset of a relative virtual address, or 0 when no section holds it.
    std::size_t fileOffset(std::uint32_t rva, std::uint32_t count = 1) const
    {
        for (const Section& s : sections) {
            // The whole range of count bytes must fit in one section. With address 0x1000, size
            // 0x200 and file 0x400, rva 0x1010 maps to 0x410 for up to 0x1F0 bytes. Testing rva
            // against the address first keeps the unsigned subtractions from wrapping.
            if (rva >= s.address && rva - s.address < s.size && count <= s.size - (rva - s.address))
                return s.file + (rva - s.address);
        }
        return 0;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// One leaf of the resource tree with the path that led to it. An id of 0 goes with a type or name
// given as a string; rva is an address for fileOffset(), not an offset from the resource base.
struct Resource {
    std::string type, name;
    std::uint32_t typeId = 0, nameId = 0, language = 0, rva = 0, size = 0;
};

std::string nameAt(const Image& image, std::size_t base, std::uint32_t entry, std::uint32_t* id)
{
    if ((entry & HighBit) == 0) {
        *id = entry & 0xFFFF;
        return std::to_string(*id);
    }
    *id = 0;
    // A string name is a 16-bit length followed by that many UTF-16 units. The quotes in the
    // result keep a string "3" apart from the id 3, and units outside ASCII become a question
    // mark.
    const std::size_t offset = base + (entry & ~HighBit);
    const std::uint32_t length = image.u(offset, 2);
    if (!image.has(offset + 2, std::size_t{length} * 2))
        return "?";
    std::string text = "\"";
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t unit = image.u(offset + 2 + i * 2, 2);
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text + "\"";
}

// The resource tree is three levels deep: type, name, language.
bool walk(const Image& image, std::size_t base, std::uint32_t directory, int level,
          const Resource& current, std::vector<Resource>& out)
{
    const std::size_t offset = base + directory;
    // The level limit also ends the recursion when a directory points back to itself or to a
    // parent.
    if (level > 2 || !image.has(offset, 16))
        return false;
    // Entries named by string and entries with an id are counted in two fields but stored in one
    // run.
    const std::uint32_t count = image.u(offset + 12, 2) + image.u(offset + 14, 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = offset + 16 + std::size_t{i} * 8;
        if (!image.has(entry, 8))
            return false;
        const std::uint32_t name = image.u(entry, 4);
        const std::uint32_t target = image.u(entry + 4, 4);
        // A fresh copy for each entry, so that siblings share the path above them but not each
        // other's fields.
        Resource r = current;
        if (level == 0)
            r.type = nameAt(image, base, name, &r.typeId);
        else if (level == 1)
            r.name = nameAt(image, base, name, &r.nameId);
        else
            r.language = name & 0xFFFF;
        if (target & HighBit) {
            if (!walk(image, base, target & ~HighBit, level + 1, r, out))
                return false;
        } else {
            // A leaf is accepted at the language level only. Its target counts from the base,
            // while the address stored in it is relative to the image.
            if (level != 2 || !image.has(base + target, 16))
                return false;
            r.rva = image.u(base + target, 4);
            r.size = image.u(base + target + 4, 4);
            out.push_back(r);
        }
    }
    return true;
}

const char* typeName(std::uint32_t id)
{
    switch (id) {
    case IconType:
        return "ICON";
    case GroupIconType:
        return "GROUP_ICON";
    case ManifestType:
        return "MANIFEST";
    case VersionType:
        return "VERSION";
    default:
        return nullptr;
    }
}

void printGroupIcon(const Image& image, const Resource& group, const std::vector<Resource>& all)
{
    const std::size_t offset = image.fileOffset(group.rva, group.size);
    const std::uint32_t count = group.size >= 6 ? image.u(offset + 4, 2) : 0;
    // A 6-byte header and 14 bytes per image: two images need 34 bytes. When offset is 0 the count
    // came from the wrong place, but it is rejected here before use.
    if (offset == 0 || group.size < 6 + count * 14) {
        std::printf(" malformed\n");
        return;
    }
    std::printf(" images");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t e = offset + 6 + std::size_t{i} * 14;
        // The size fields are one byte wide, so 256 is stored as 0.
        const std::uint32_t width = image.u(e, 1) ? image.u(e, 1) : 256;
        const std::uint32_t height = image.u(e + 1, 1) ? image.u(e + 1, 1) : 256;
        const std::uint32_t id = image.u(e + 12, 2);
        bool found = false;
        // The group refers to its images by id. An icon resource must match in both id and byte
        // size, or the image is printed as missing.
        for (const Resource& r : all)
            found =
                found || (r.typeId == IconType && r.nameId == id && r.size == image.u(e + 8, 4));
        std::printf(" %ux%ux%u%s", width, height, image.u(e + 6, 2), found ? "" : "(missing)");
    }
    std::printf("\n");
}

// Prints as it goes, so a false result can follow output already written. Sections must be read
// before imports and resources, whose addresses are resolved through them.
bool inspect(Image& image)
{
    const std::uint32_t pe = image.u(0x3C, 4);
    if (image.u(0, 2) != 0x5A4D || !image.has(pe, 24) || image.u(pe, 4) != 0x4550)
        return false;
    const std::size_t coff = pe + 4;
    const std::uint32_t sectionCount = image.u(coff + 2, 2);
    const std::size_t optional = coff + 20;
    const std::uint32_t optionalSize = image.u(coff + 16, 2);
    // The optional header must reach past the resource directory's entry: 112 + 8 x 3 = 136 bytes.
    // The directory reads further down rely on this.
    if (image.u(optional, 2) != Pe32PlusMagic || optionalSize < 112 + 8 * (ResourceDirectory + 1) ||
        !image.has(optional, optionalSize))
        return false;
    std::printf("machine 0x%04x\n", image.u(coff, 2));
    const std::uint32_t subsystem = image.u(optional + 68, 2);
    std::printf("subsystem %s\n", subsystem == 2   ? "windows"
                                  : subsystem == 3 ? "console"
                                                   : "other");
    std::printf("stack-reserve %llu\n", static_cast<unsigned long long>(image.u64(optional + 72)));

    const std::size_t table = optional + optionalSize;
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::size_t s = table + std::size_t{i} * 40;
        if (!image.has(s, 40))
            return false;
        const std::uint32_t raw = image.u(s + 16, 4);
        const std::uint32_t virt = image.u(s + 8, 4);
        // The smaller size is kept: raw data may be padded beyond the virtual size, and virtual
        // space beyond the raw data has no bytes in the file. Raw 0x600 with virtual 0x5A4 gives
        // 0x5A4.
        Image::Section section{image.u(s + 12, 4), raw < virt ? raw : virt, image.u(s + 20, 4)};
        if (!image.has(section.file, section.size))
            return false;
        image.sections.push_back(section);
    }

    // Imports: one descriptor of 20 bytes per DLL, ended by an empty one.
    const std::uint32_t imports = image.u(optional + 112 + 8 * ImportDirectory, 4);
    // The field at 12 is the address of the DLL's name; zero there marks the empty descriptor.
    for (std::size_t d = image.fileOffset(imports, 20); d != 0 && image.u(d + 12, 4) != 0;
         d += 20) {
        const std::size_t name = image.fileOffset(image.u(d + 12, 4));
        std::string dll;
        // An address that no section holds gives an empty name; otherwise the name runs to its
        // null or the end of the file.
        for (std::size_t i = name; name != 0 && image.has(i, 1) && *image.at(i) != 0; ++i)
            dll += static_cast<char>(*image.at(i));
        std::printf("import %s\n", dll.c_str());
        if (!image.has(d + 40, 20))
            break;
    }

    const std::uint32_t resources = image.u(optional + 112 + 8 * ResourceDirectory, 4);
    // An executable without resources is still well formed.
    if (resources == 0)
        return true;
    const std::size_t base = image.fileOffset(resources, 16);
    std::vector<Resource> all;
    if (base == 0 || !walk(image, base, 0, 0, Resource{}, all))
        return false;
    // Printed only after the whole tree is collected, since a group may refer to icons found
    // anywhere in it.
    for (const Resource& r : all) {
        const char* type = typeName(r.typeId);
        std::printf("resource %s %s lang 0x%04x bytes %u", type ? type : r.type.c_str(),
                    r.name.c_str(), r.language, r.size);
        if (r.typeId == GroupIconType) {
            printGroupIcon(image, r, all);
        } else if (r.typeId == ManifestType) {
            const std::size_t text = image.fileOffset(r.rva, r.size);
            std::printf("\n");
            if (text != 0)
                std::fwrite(image.at(text), 1, r.size, stdout);
            // Closes the manifest for whoever parses the output, as its text can span many lines;
            // it is printed even when the text was not found.
            std::printf("\nend-of-manifest\n");
        } else {
            std::printf("\n");
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Exit codes: 2 for wrong usage or a file that cannot be read, 1 for one that inspect()
    // rejects, 0 otherwise.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s program.exe\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                    std::istreambuf_iterator<char>()};
    // The iterators read the buffer directly and do not set the stream's end flag, so a failed
    // open shows here. An empty file passes and is rejected by inspect().
    if (!file.eof() && !file) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 2;
    }
    Image image(std::move(bytes));
    if (!inspect(image)) {
        std::fprintf(stderr, "%s: not a well-formed 64-bit Windows executable\n", argv[1]);
        return 1;
    }
    return 0;
}
