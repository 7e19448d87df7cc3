// A structure-aware mutator for the object-reader targets. It reads the input
// as an IFF FORM, changes one chunk (its body through libFuzzer's own
// mutator, or its ID, or its place) or the chunk list (a copy, a removal, a
// new chunk of a known ID), and writes the FORM back with every size right,
// so that mutations reach the chunk parsers instead of dying at the framing.
// An input that is no FORM is mutated byte by byte as usual.
#pragma once
#if defined(VEDIZAVO_LIBFUZZER)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

namespace vz::fuzz {

struct Chunk {
    uint8_t id[4];
    std::vector<uint8_t> body;
};

inline uint32_t load_be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void store_be32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The chunks of a FORM; false when data is no FORM. A size past the end is cut.
inline bool split_form(const uint8_t *data, size_t size, uint8_t type[4], std::vector<Chunk> &chunks) {
    if (size < 12 || std::memcmp(data, "FORM", 4) != 0) return false;
    std::memcpy(type, data + 8, 4);
    size_t at = 12;
    while (size - at >= 8) {
        Chunk c;
        std::memcpy(c.id, data + at, 4);
        size_t body = load_be32(data + at + 4);
        at += 8;
        if (body > size - at) body = size - at;
        c.body.assign(data + at, data + at + body);
        at += body;
        chunks.push_back(std::move(c));
    }
    return true;
}

inline size_t join_form(const uint8_t type[4], const std::vector<Chunk> &chunks, uint8_t *out, size_t max_size) {
    size_t total = 12;
    for (const Chunk &c : chunks) total += 8 + c.body.size();
    if (total > max_size) return 0;
    std::memcpy(out, "FORM", 4);
    store_be32(out + 4, static_cast<uint32_t>(total - 8));
    std::memcpy(out + 8, type, 4);
    size_t at = 12;
    for (const Chunk &c : chunks) {
        std::memcpy(out + at, c.id, 4);
        store_be32(out + at + 4, static_cast<uint32_t>(c.body.size()));
        if (!c.body.empty()) std::memcpy(out + at + 8, c.body.data(), c.body.size());
        at += 8 + c.body.size();
    }
    return total;
}

inline size_t mutate_object(uint8_t *data, size_t size, size_t max_size, unsigned int seed, const char *const *ids,
                            size_t idCount) {
    std::minstd_rand rng(seed);
    uint8_t type[4];
    std::vector<Chunk> chunks;
    if (!split_form(data, size, type, chunks) || rng() % 16 == 0) return LLVMFuzzerMutate(data, size, max_size);
    const size_t pick = chunks.empty() ? 0 : rng() % chunks.size();
    switch (chunks.empty() ? 5 : rng() % 8) {
        case 0:
        case 1:
        case 2: {  // the body, by libFuzzer's mutator, within the room left
            std::vector<uint8_t> &body = chunks[pick].body;
            size_t others = size > body.size() ? size - body.size() : 0;
            size_t room = max_size > others + 8 ? max_size - others - 8 : body.size();
            size_t old = body.size();
            body.resize(std::max(room, old) + 1);
            body.resize(LLVMFuzzerMutate(body.data(), old, std::max(room, old)));
            break;
        }
        case 3: {  // another known ID
            const char *id = ids[rng() % idCount];
            std::memcpy(chunks[pick].id, id, 4);
            break;
        }
        case 4:  // a copy next to it
            chunks.insert(chunks.begin() + static_cast<long>(pick), chunks[pick]);
            break;
        case 5: {  // a new chunk of a known ID with a few bytes
            Chunk c;
            std::memcpy(c.id, ids[rng() % idCount], 4);
            c.body.resize(rng() % 32);
            for (uint8_t &b : c.body) b = static_cast<uint8_t>(rng());
            chunks.insert(chunks.begin() + static_cast<long>(chunks.empty() ? 0 : rng() % (chunks.size() + 1)), c);
            break;
        }
        case 6:  // removed
            chunks.erase(chunks.begin() + static_cast<long>(pick));
            break;
        default:  // moved
            std::swap(chunks[pick], chunks[rng() % chunks.size()]);
            break;
    }
    size_t written = join_form(type, chunks, data, max_size);
    return written ? written : LLVMFuzzerMutate(data, size, max_size);
}

// The chunk IDs each reader handles, and a few it does not.
inline const char *const kObjectChunkIds[] = {"LAYR", "PNTS", "BBOX", "POLS", "PTAG", "TAGS", "VMAP", "VMAD",
                                              "SURF", "CLIP", "ENVL", "SRFS", "PCHS", "CRVS", "DESC", "TEXT"};

}  // namespace vz::fuzz

#define VZ_FUZZ_OBJECT_MUTATOR                                                                              \
    extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned int seed) { \
        return vz::fuzz::mutate_object(data, size, max_size, seed, vz::fuzz::kObjectChunkIds,                  \
                                      sizeof vz::fuzz::kObjectChunkIds / sizeof *vz::fuzz::kObjectChunkIds);   \
    }
#else
#define VZ_FUZZ_OBJECT_MUTATOR
#endif
