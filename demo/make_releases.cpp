// make-releases: writes the demo releases ZOLT 1.1, 1.11, 1.12, 1.12b and
// 1.13 into a directory. The files are deterministic and change from release
// to release the way a real executable does: functions are inserted, removed
// and edited, so every absolute address after an edit shifts in the
// instructions and tables that hold it; data tables are inserted, removed
// and moved; strings are added and reworded; a resource section follows.
// Each file is stamped with its release record and dated like a release.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/output_file.h"
#include "tools/packer/packer.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// splitmix64: every choice below comes from a seeded generator, so each run
// writes the same bytes.
struct random_source {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) {
        return n == 0 ? 0 : static_cast<std::uint32_t>(next() % n);
    }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
};

// call_function holds the distance to its target (a relative call), the
// others hold the target's absolute address.
enum class ref_kind : std::uint8_t { none, call_function, function, table, string };

// One instruction: opcode bytes, then a 32-bit absolute address when it
// refers to a function, a table or a string.
struct instruction {
    std::uint8_t length = 0;
    std::uint8_t code[6] = {};
    ref_kind ref = ref_kind::none;
    std::uint32_t target = 0;  // id of the function, table or string
};

struct function {
    std::uint32_t id;
    std::vector<instruction> body;
};

struct table {
    std::uint32_t id;
    std::uint64_t seed;
    std::uint32_t record_size;  // bytes, a multiple of 4
    std::uint32_t count;
};

struct text {
    std::uint32_t id;
    std::string value;
};

struct resource {
    std::uint32_t id;
    std::uint64_t seed;
    std::uint32_t size;
};

struct program {
    std::vector<function> functions;
    std::vector<table> tables;
    std::vector<text> strings;
    std::vector<resource> resources;
    std::uint32_t next_id = 1;
};

constexpr std::uint32_t image_base = 0x00400000;
constexpr std::size_t header_size = 512;
// The ids that the first release hands out; data tables point among them.
constexpr std::uint32_t base_id_limit = 7000;

// Register-to-register and stack instructions without addresses.
const bytes plain_codes[] = {
    {0x55},
    {0x8B, 0xEC},
    {0x83, 0xEC, 0x10},
    {0x89, 0x45, 0xF8},
    {0x8B, 0x45, 0x08},
    {0x50},
    {0x5D},
    {0x33, 0xC0},
    {0x85, 0xC0},
    {0x74, 0x0C},
    {0x75, 0x05},
    {0x53},
    {0x5B},
    {0x8B, 0x4D, 0xFC},
    {0x03, 0xC1},
    {0x40},
    {0x48},
    {0xC1, 0xE0, 0x02},
    {0x8D, 0x44, 0x24, 0x04},
};

struct ref_code {
    std::uint8_t length;
    std::uint8_t code[2];
    ref_kind ref;
};
const ref_code ref_codes[] = {
    {1, {0xE8}, ref_kind::call_function},   // call
    {1, {0xE8}, ref_kind::call_function},   // call
    {1, {0xA1}, ref_kind::table},           // mov eax, [table]
    {2, {0x8B, 0x0D}, ref_kind::table},     // mov ecx, [table]
    {1, {0x68}, ref_kind::string},          // push offset string
    {2, {0xC7, 0x05}, ref_kind::function},  // mov [x], offset function
};

// Calls mostly go to functions near the caller (the same module), the
// rest anywhere; near is around index `near` of the function list.
std::uint32_t call_target(random_source& rng, const program& p, std::size_t near) {
    const std::size_t count = p.functions.size();
    if (rng.chance(30)) return p.functions[rng.below(static_cast<std::uint32_t>(count))].id;
    const std::size_t low = near > 12 ? near - 12 : 0;
    const std::size_t index = std::min(count - 1, low + rng.below(24));
    return p.functions[index].id;
}

instruction random_instruction(random_source& rng, const program& p, std::size_t near) {
    instruction op;
    if (rng.chance(95) || p.functions.empty()) {
        const bytes& code = plain_codes[rng.below(std::size(plain_codes))];
        op.length = static_cast<std::uint8_t>(code.size());
        std::copy(code.begin(), code.end(), op.code);
        return op;
    }
    const ref_code& code = ref_codes[rng.below(std::size(ref_codes))];
    op.length = code.length;
    std::copy(code.code, code.code + code.length, op.code);
    op.ref = code.ref;
    switch (code.ref) {
        case ref_kind::call_function:
        case ref_kind::function:
            op.target = call_target(rng, p, near);
            break;
        case ref_kind::table:
            op.target = p.tables.empty() ? 0 : p.tables[rng.below(p.tables.size())].id;
            break;
        default:
            op.target = p.strings.empty() ? 0 : p.strings[rng.below(p.strings.size())].id;
            break;
    }
    return op;
}

function new_function(random_source& rng, program& p, std::size_t near) {
    function f{p.next_id++, {}};
    const std::uint32_t count = 30 + rng.below(300);
    for (std::uint32_t i = 0; i < count; ++i) f.body.push_back(random_instruction(rng, p, near));
    return f;
}

const char* const words[] = {"file",   "cannot", "open",  "the",    "record", "index",  "report",
                             "print",  "error",  "value", "field",  "memory", "disk",   "please",
                             "insert", "saved",  "entry", "search", "table",  "layout", "page",
                             "font",   "export", "link",  "driver", "format", "column", "sort"};

std::string new_string(random_source& rng) {
    std::string s;
    const std::uint32_t count = 2 + rng.below(9);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i) s += ' ';
        s += words[rng.below(std::size(words))];
    }
    if (rng.chance(30)) s += " %s";
    return s;
}

table new_table(random_source& rng, program& p) {
    return {p.next_id++, rng.next(), 4 * (2 + rng.below(7)), 40 + rng.below(260)};
}

resource new_resource(random_source& rng, program& p) {
    return {p.next_id++, rng.next(), 512 + 128 * rng.below(40)};
}

program first_release() {
    random_source rng{0x5A17};
    program p;
    for (int i = 0; i < 2700; ++i) p.strings.push_back({p.next_id++, new_string(rng)});
    for (int i = 0; i < 80; ++i) p.tables.push_back(new_table(rng, p));
    for (int i = 0; i < 2000; ++i) p.functions.push_back(new_function(rng, p, p.functions.size()));
    for (int i = 0; i < 150; ++i) p.resources.push_back(new_resource(rng, p));
    return p;
}

// How much one release changes the one before it.
struct release_edits {
    std::uint64_t seed;
    int insert_functions, remove_functions, edit_functions;
    int insert_tables, remove_tables, move_tables, resize_tables;
    int insert_strings, reword_strings;
    int insert_resources;
};

template <typename T>
std::size_t random_index(random_source& rng, const std::vector<T>& items) {
    return rng.below(static_cast<std::uint32_t>(items.size()));
}

// Where a new item goes: most often at the end (new code and data tend to
// be added after the old), otherwise anywhere.
template <typename T>
std::size_t insert_point(random_source& rng, const std::vector<T>& items,
                         std::uint32_t end_percent) {
    return rng.chance(end_percent) ? items.size() : random_index(rng, items);
}

void edit_function(random_source& rng, program& p, std::size_t index) {
    function& f = p.functions[index];
    const int edits = 1 + static_cast<int>(rng.below(6));
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = random_index(rng, f.body);
        if (rng.chance(50))
            f.body.insert(f.body.begin() + static_cast<std::ptrdiff_t>(at),
                          random_instruction(rng, p, index));
        else if (rng.chance(60))
            f.body[at] = random_instruction(rng, p, index);
        else if (f.body.size() > 10)
            f.body.erase(f.body.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

void apply(program& p, const release_edits& e) {
    random_source rng{e.seed};
    for (int i = 0; i < e.insert_strings; ++i)
        p.strings.insert(
            p.strings.begin() + static_cast<std::ptrdiff_t>(insert_point(rng, p.strings, 80)),
            {p.next_id++, new_string(rng)});
    for (int i = 0; i < e.reword_strings; ++i)
        p.strings[random_index(rng, p.strings)].value = new_string(rng);
    for (int i = 0; i < e.remove_tables; ++i)
        p.tables.erase(p.tables.begin() + static_cast<std::ptrdiff_t>(random_index(rng, p.tables)));
    for (int i = 0; i < e.move_tables; ++i) {
        const std::size_t from = random_index(rng, p.tables);
        const table moved = p.tables[from];
        p.tables.erase(p.tables.begin() + static_cast<std::ptrdiff_t>(from));
        p.tables.insert(p.tables.begin() + static_cast<std::ptrdiff_t>(random_index(rng, p.tables)),
                        moved);
    }
    for (int i = 0; i < e.resize_tables; ++i)
        p.tables[random_index(rng, p.tables)].count += 1 + rng.below(20);
    for (int i = 0; i < e.insert_tables; ++i)
        p.tables.insert(
            p.tables.begin() + static_cast<std::ptrdiff_t>(insert_point(rng, p.tables, 60)),
            new_table(rng, p));
    for (int i = 0; i < e.remove_functions; ++i)
        p.functions.erase(p.functions.begin() +
                          static_cast<std::ptrdiff_t>(1 + random_index(rng, p.functions) %
                                                              (p.functions.size() - 1)));
    // References to what is gone now point at the first function, table or string.
    std::map<std::uint32_t, bool> alive;
    for (const auto& f : p.functions) alive[f.id] = true;
    for (const auto& t : p.tables) alive[t.id] = true;
    for (const auto& s : p.strings) alive[s.id] = true;
    for (auto& f : p.functions)
        for (auto& op : f.body)
            if (op.ref != ref_kind::none && !alive.count(op.target)) op.target = 0;
    for (int i = 0; i < e.edit_functions; ++i)
        edit_function(rng, p, random_index(rng, p.functions));
    for (int i = 0; i < e.insert_functions; ++i) {
        const std::size_t at = std::max<std::size_t>(1, insert_point(rng, p.functions, 60));
        function f = new_function(rng, p, at);
        p.functions.insert(p.functions.begin() + static_cast<std::ptrdiff_t>(at), std::move(f));
    }
    for (int i = 0; i < e.insert_resources; ++i)
        p.resources.insert(
            p.resources.begin() + static_cast<std::ptrdiff_t>(random_index(rng, p.resources)),
            new_resource(rng, p));
}

// Addresses of everything, from the layout of the image.
struct layout {
    std::map<std::uint32_t, std::uint32_t> address;  // id -> absolute address
    std::size_t code_at = header_size, tables_at = 0, strings_at = 0, end = 0;
};

std::size_t align(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

std::size_t function_size(const function& f) {
    std::size_t size = 0;
    for (const auto& op : f.body) size += op.length + (op.ref != ref_kind::none ? 4 : 0);
    return size + 1;  // ret
}

layout lay_out(const program& p) {
    layout l;
    std::size_t at = l.code_at;
    for (const auto& f : p.functions) {
        at = align(at, 16);
        l.address[f.id] = image_base + static_cast<std::uint32_t>(at);
        at += function_size(f);
    }
    l.tables_at = at = align(at, 65536);  // sections start at 64 KiB boundaries
    for (const auto& t : p.tables) {
        l.address[t.id] = image_base + static_cast<std::uint32_t>(at);
        at += std::size_t{t.record_size} * t.count;
    }
    l.strings_at = at = align(at, 4096);
    for (const auto& s : p.strings) {
        l.address[s.id] = image_base + static_cast<std::uint32_t>(at);
        at += s.value.size() + 1;
    }
    l.end = at;
    return l;
}

void put_u32(bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t address_of(const layout& l, std::uint32_t id) {
    const auto it = l.address.find(id);
    return it == l.address.end() ? 0 : it->second;
}

void write_header(bytes& out, const program& p, const layout& l) {
    out = {'M', 'Z'};
    put_u32(out, static_cast<std::uint32_t>(l.end));
    put_u32(out, address_of(l, p.functions.front().id));  // entry point
    put_u32(out, image_base + static_cast<std::uint32_t>(l.tables_at));
    put_u32(out, image_base + static_cast<std::uint32_t>(l.strings_at));
    put_u32(out, static_cast<std::uint32_t>(p.functions.size()));
    out.resize(header_size, 0);
}

void write_tables(bytes& out, const program& p, const layout& l) {
    for (const auto& t : p.tables) {
        random_source rng{t.seed};
        for (std::uint32_t r = 0; r < t.count; ++r) {
            for (std::uint32_t field = 0; field < t.record_size / 4; ++field) {
                // Field 0 may point at a handler, table or message of the first
                // release (0 once it is gone), the rest are small numbers.
                if (field == 0 && rng.chance(50))
                    put_u32(out, address_of(l, 1 + rng.below(base_id_limit)));
                else
                    put_u32(out, rng.chance(40) ? 0 : rng.below(rng.chance(70) ? 256 : 65536));
            }
        }
    }
}

void write_resources(bytes& out, const program& p, std::size_t end) {
    for (const auto& r : p.resources) {
        random_source rng{r.seed};
        const std::uint8_t base = static_cast<std::uint8_t>(rng.below(256));
        for (std::uint32_t i = 0; i < r.size && out.size() < end; ++i)
            out.push_back(static_cast<std::uint8_t>(base + (i % 32) * 3 +
                                                    (rng.chance(10) ? rng.below(8) : 0)));
    }
    while (out.size() < end) out.push_back(0);
    out.resize(end);
}

// The image of a release, with a zeroed block for the release record; returns its block number.
bytes build_image(const program& p, std::size_t file_size, std::uint32_t& record_block) {
    const layout l = lay_out(p);
    bytes out;
    write_header(out, p, l);
    for (const auto& f : p.functions) {
        while (out.size() < address_of(l, f.id) - image_base) out.push_back(0xCC);
        for (const auto& op : f.body) {
            out.insert(out.end(), op.code, op.code + op.length);
            if (op.ref == ref_kind::call_function) {
                const auto next = image_base + static_cast<std::uint32_t>(out.size() + 4);
                put_u32(out, address_of(l, op.target) - next);
            } else if (op.ref != ref_kind::none) {
                put_u32(out, address_of(l, op.target));
            }
        }
        out.push_back(0xC3);
    }
    out.resize(l.tables_at, 0);
    write_tables(out, p, l);
    out.resize(l.strings_at, 0);
    for (const auto& s : p.strings) {
        out.insert(out.end(), s.value.begin(), s.value.end());
        out.push_back(0);
    }
    const std::size_t record_base = 0x120000;
    const std::size_t record_at = std::max(record_base, align(out.size(), 512));
    record_block = static_cast<std::uint32_t>((record_at - record_base) / 512);
    out.resize(record_at + 512, 0);
    if (out.size() > file_size) return {};
    write_resources(out, p, file_size);
    return out;
}

struct release {
    const char* name;
    const char* file;
    std::size_t size;
    int year, month, day;
    release_edits edits;  // from the release before
};

const release releases[] = {
    // name, file, size, date, then the edits from the release before: seed,
    // functions inserted/removed/edited, tables inserted/removed/moved/grown,
    // strings inserted/reworded, resources inserted.
    {"ZOLT 1.1", "ZOLT-1.1.EXE", 1414236, 2024, 3, 4, {}},
    {"ZOLT 1.11",
     "ZOLT-1.11.EXE",
     1426012,
     2024,
     9,
     16,
     {0x111, 25, 5, 150, 3, 1, 2, 4, 100, 40, 3}},
    {"ZOLT 1.12", "ZOLT-1.12.EXE", 1426524, 2025, 2, 10, {0x112, 3, 1, 50, 0, 0, 1, 1, 20, 8, 0}},
    {"ZOLT 1.12b", "ZOLT-1.12b.EXE", 1427548, 2025, 4, 22, {0x1125, 1, 0, 14, 0, 0, 0, 0, 5, 2, 0}},
    {"ZOLT 1.13", "ZOLT-1.13.EXE", 1433600, 2025, 11, 3, {0x113, 2, 0, 14, 0, 0, 0, 0, 6, 2, 1}},
};

bool set_release_date(const std::string& path, const release& r) {
    using namespace std::chrono;
    const sys_days day = year{r.year} / month{static_cast<unsigned>(r.month)} / r.day;
    std::error_code ec;
    std::filesystem::last_write_time(
        path, file_clock::from_sys(time_point_cast<seconds>(day + hours{12})), ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fprintf(
            argc == 2 ? stdout : stderr,
            "usage: make-releases DIR\n\nWrites the demo releases ZOLT 1.1, 1.11, 1.12, 1.12b "
            "and 1.13 as DIR/ZOLT-<number>.EXE.\n");
        return argc == 2 ? 0 : 64;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    program p = first_release();
    for (const release& r : releases) {
        apply(p, r.edits);
        std::uint32_t block = 0;
        const bytes image = build_image(p, r.size, block);
        const std::string path = (dir / r.file).string();
        if (image.empty()) {
            std::fprintf(stderr, "make-releases: %s does not fit %zu bytes\n", r.name, r.size);
            return 1;
        }
        if (const auto written = updzolt::base::write_output(path, image, std::nullopt); !written) {
            std::fprintf(stderr, "make-releases: %s\n", written.failure().message.c_str());
            return 1;
        }
        const auto stamped = updzolt::packer::stamp_release_record(path, r.name, block);
        if (!stamped || !set_release_date(path, r)) {
            std::fprintf(stderr, "make-releases: %s: %s\n", path.c_str(),
                         stamped ? "cannot set its date" : stamped.failure().message.c_str());
            return 1;
        }
        std::printf("%-14s %s  %zu bytes, release record at 0x%llX\n", r.file, r.name, image.size(),
                    static_cast<unsigned long long>(stamped->offset));
    }
    return 0;
}
