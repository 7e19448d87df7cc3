// Surfaces for the host: the images the Morla surfaces name, and every
// object surface as a version-2 sub-chunk stream, with image-map blocks and a
// colour-map reference added for the surfaces that name an image.
#include <cstring>

#include "plugin/import_context.h"
#include "core/alloc.h"
#include "core/name_index.h"
#include "convert/convert.h"
#include "plugin/transfer.h"

namespace vz::plugin {
namespace {

// Block channel of each Morla channel number; other numbers get no block.
constexpr uint32_t kBlockChannels[] = {ids::kColr, ids::kDiff, ids::kBump, ids::kSpec, ids::kRefl};
constexpr int32_t kBlockChannelCount = static_cast<int32_t>(sizeof kBlockChannels / sizeof kBlockChannels[0]);
constexpr uint16_t kProjectionUV = 5;
constexpr size_t kPackSlack = 4096;

bool qualifies(const MorlaChannel *channel) {
    return channel->polygonCount > 0 && channel->channel >= 0 && channel->channel < kBlockChannelCount;
}

// The channels that give image-map blocks, in list order: found once for all
// surfaces instead of walking every channel for each.
struct Qualifying {
    const MorlaChannel **at = nullptr;
    int32_t count = 0;
    Qualifying() = default;
    Qualifying(const Qualifying &) = delete;
    Qualifying &operator=(const Qualifying &) = delete;
    ~Qualifying() { mem_free(at); }
    bool find(const ImportContext *context) {
        int32_t n = 0;
        for (const MorlaChannel *channel = context->channels; channel; channel = channel->next)
            if (qualifies(channel)) ++n;
        if (n > 0) {
            at = static_cast<const MorlaChannel **>(mem_alloc(sizeof(MorlaChannel *) * static_cast<size_t>(n)));
            if (!at) return false;
        }
        for (const MorlaChannel *channel = context->channels; channel; channel = channel->next)
            if (qualifies(channel)) at[count++] = channel;
        return true;
    }
};

bool add_layers(const ImportContext *context, const Qualifying &qualifying, const MorlaSurface *surface,
                SurfaceRecord *record);

// A zero-filled sub-record in an empty slot; false when out of memory.
template <class T>
bool make(T *&slot) {
    slot = static_cast<T *>(mem_calloc(sizeof(T)));
    return slot != nullptr;
}

bool make_word(SubWord *&slot, uint16_t value) {
    if (!make(slot)) return false;
    slot->value = value;
    return true;
}

bool make_vec3(SubVec3Env *&slot, float value) {
    if (!make(slot)) return false;
    slot->values[0] = slot->values[1] = slot->values[2] = value;
    return true;
}

bool make_name(SubName *&slot, const char *name) {
    if (!make(slot)) return false;
    std::strncpy(slot->name, name, sizeof slot->name - 1);
    return true;
}

// One image-map block mapped through the "Texture" map. Sizes stay 0: the
// packer measures them. Whatever was attached before a failure belongs to
// the block and goes with it.
bool fill_image_block(SurfaceBlock *block, uint32_t channel, int32_t imageIndex) {
    block->headerId = ids::kImap;
    if (!make(block->header)) return false;
    BlockHeader *header = block->header;
    header->ordinal[0] = static_cast<char>(0x80);
    if (!make(header->chan)) return false;
    header->chan->channel = channel;
    if (!make(header->opac)) return false;
    header->opac->type = 0;
    header->opac->opacity = 1.0f;
    if (!make_word(header->enab, 1) || !make_word(header->nega, 0) || !make_word(header->axis, 1)) return false;

    if (!make(block->tmap)) return false;
    TextureMap *tmap = block->tmap;
    if (!make_vec3(tmap->cntr, 0.0f) || !make_vec3(tmap->sizeVector, 1.0f) || !make_vec3(tmap->rota, 0.0f) ||
        !make_name(tmap->oref, "(none)") || !make(tmap->fall) || !make_word(tmap->csys, 0))
        return false;

    if (!make_word(block->proj, kProjectionUV) || !make_word(block->axis, 2) || !make(block->imag)) return false;
    block->imag->index = imageIndex > 0 ? static_cast<uint32_t>(imageIndex) : 0;
    if (!make_name(block->vmap, kTextureMapName) || !make(block->aast)) return false;
    block->aast->mode = 1;
    block->aast->value = 1.0f;
    if (!make_word(block->pixb, 1) || !make(block->stck) || !make(block->tamp)) return false;
    block->tamp->value = 1.0f;
    return true;
}

// Sends one surface: the stored stream unchanged when its Morla surface names
// no image, otherwise parsed, given the Morla layers and packed again.
bool send_surface(const ImportContext *context, const Qualifying &qualifying, HostObjectImport *record,
                  const MorlaSurface &morla, const SurfaceEntry *entry) {
    uint32_t length = entry->dataLength > 0 && entry->data ? static_cast<uint32_t>(entry->dataLength) : 0;
    if (morla.imageFile[0] == '\0') {
        record->surface(record->data, morla.name, nullptr, static_cast<int>(length), entry->data);
        return true;
    }
    ObjectDatabase *db = context->db;
    SurfaceRecord parsed{};
    if (!surf2_parse(db, length, entry->data, &parsed)) return false;
    bool ok = add_layers(context, qualifying, &morla, &parsed);
    if (ok) {
        size_t room = static_cast<size_t>(surf2_measure(db, &parsed)) + kPackSlack;
        auto *buffer = static_cast<uint8_t *>(mem_calloc(room));
        ok = buffer != nullptr;
        if (ok) {
            uint32_t packed = surf2_pack(db, buffer, &parsed);
            record->surface(record->data, morla.name, nullptr, static_cast<int>(packed), buffer);
        }
        mem_free(buffer);
    }
    surf2_clear(db, &parsed);
    return ok;
}

}  // namespace

int32_t find_image_index(ImportContext *context, const char *path) {
    HostImageList *list = context->imageList;
    if (!list) return 0;
    int32_t n = 1;
    for (HostImage image = list->first(); image; image = list->next(image), ++n) {
        const char *name = list->filename(image, 0);
        if (name && std::strcmp(name, path) == 0) return n;
    }
    // The host appends a loaded image at the end of its list.
    return list->load(path) ? n : 0;
}

namespace {

// The file names of the host's image list by position (from 1), copied as
// read, with a name index: each surface finds its image at once instead of
// walking the list. The host appends each image it loads, so a load adds
// the new last image's name.
class ImageNames {
public:
    explicit ImageNames(HostImageList *list) : list_(list) {}
    ImageNames(const ImageNames &) = delete;
    ImageNames &operator=(const ImageNames &) = delete;
    ~ImageNames() {
        mem_free(text_);
        mem_free(offsets_);
    }

    // False when out of room (the caller then walks the list).
    bool read() {
        for (HostImage image = list_->first(); image; image = list_->next(image))
            if (!add(list_->filename(image, 0))) return false;
        return true;
    }

    // As find_image_index gives it.
    int32_t find(ImportContext *context, const char *path) {
        const int32_t at = index_.find(path, [&](int32_t position) { return text_ + offsets_[position]; });
        if (at >= 0 && std::strcmp(text_ + offsets_[at], path) == 0) return at + 1;
        // Names alike in their first 255 bytes: the walk tells them apart
        // (and may load an image, so the walk serves from here on).
        if (at >= 0) {
            walks_ = true;
            return find_image_index(context, path);
        }
        HostImage image = list_->load(path);
        if (!image) return 0;
        const int32_t n = count_ + 1;
        if (!add(list_->filename(image, 0))) outOfMemory_ = true;
        return n;
    }

    bool walks() const { return walks_; }
    bool out_of_memory() const { return outOfMemory_; }

private:
    bool add(const char *name) {
        const size_t length = name ? std::strlen(name) : 0;
        auto *offsets = static_cast<size_t *>(mem_grow(offsets_, (static_cast<size_t>(count_) + 1) * sizeof(size_t)));
        if (!offsets) return false;
        offsets_ = offsets;
        auto *text = static_cast<char *>(mem_grow(text_, used_ + length + 1));
        if (!text) return false;
        text_ = text;
        if (length) std::memcpy(text_ + used_, name, length);
        text_[used_ + length] = '\0';
        offsets_[count_] = used_;
        used_ += length + 1;
        // A name without text is never asked for; an image listed twice is
        // found at its first position.
        if (name) index_.find_or_insert(text_ + offsets_[count_], count_, [&](int32_t position) {
            return text_ + offsets_[position];
        });
        ++count_;
        return index_.ok();
    }

    HostImageList *list_;
    char *text_ = nullptr;
    size_t used_ = 0;
    size_t *offsets_ = nullptr;
    int32_t count_ = 0;
    NameIndex index_;
    bool walks_ = false;
    bool outOfMemory_ = false;
};

}  // namespace

bool find_images(ImportContext *context) {
    HostImageList *list = context->imageList;
    ImageNames names(list);
    if (list && !names.read()) return false;
    for (int32_t i = 0; i < context->surfaceCount; ++i) {
        MorlaSurface &surface = context->surfaces[i];
        if (surface.imageFile[0] == '\0') continue;
        if (!list) {
            surface.imageIndex = 0;
            continue;
        }
        // Once the names could not follow the list, each surface walks it.
        surface.imageIndex = names.walks() ? find_image_index(context, surface.imageFile)
                                           : names.find(context, surface.imageFile);
        if (names.out_of_memory()) return false;
    }
    return true;
}

namespace {

bool add_layers(const ImportContext *context, const Qualifying &qualifying, const MorlaSurface *surface,
                SurfaceRecord *record) {
    if (context->loadUV) {
        const int32_t count = qualifying.count;
        SurfaceBlock *blocks = nullptr;
        if (count > 0) {
            blocks = static_cast<SurfaceBlock *>(mem_calloc(sizeof(SurfaceBlock) * static_cast<size_t>(count)));
            if (!blocks) return false;
        }
        // The object's own blocks give way to the Morla layers.
        for (uint16_t k = 0; k < record->blockCount; ++k) surf2_clear_block(context->db, &record->blocks[k]);
        mem_free(record->blocks);
        record->blocks = blocks;
        record->blockCount = static_cast<uint16_t>(count);
        for (int32_t k = 0; k < count; ++k)
            if (!fill_image_block(&blocks[k], kBlockChannels[qualifying.at[k]->channel], surface->imageIndex))
                return false;
    }
    if (context->loadColors) {
        SubVertexColor *vcol = nullptr;
        // Without colours in the file, a colour-map reference the object had goes.
        bool colors = false;
        for (const MorlaChannel *channel = context->channels; channel; channel = channel->next)
            if (channel->polygonCount > 0 && channel->hasColors) colors = true;
        if (context->morlaVersion >= 4 && colors) {
            if (!make(vcol)) return false;
            vcol->intensity = 1.0f;
            vcol->envelope = 0;
            vcol->mapType = kColorMapType;
            std::strncpy(vcol->name, kColorMapName, sizeof vcol->name - 1);
        }
        mem_free(record->vcol);
        record->vcol = vcol;
    }
    return true;
}

}  // namespace

bool add_morla_layers(const ImportContext *context, const MorlaSurface *surface, SurfaceRecord *record) {
    Qualifying qualifying;
    return qualifying.find(context) && add_layers(context, qualifying, surface, record);
}

bool transfer_surfaces(ImportContext *context, HostObjectImport *record) {
    ObjectDatabase *db = context->db;
    int32_t count = db->operations.GetSurfaceCount(db);
    // The import refuses an object with more surfaces than the Morla file lists.
    if (count > context->surfaceCount) count = context->surfaceCount;
    Qualifying qualifying;
    if (!qualifying.find(context)) return false;
    for (int32_t i = 0; i < count; ++i) {
        SurfaceEntry *copy = surface_in_format(db, i, 2);
        if (!copy) return false;
        bool sent = send_surface(context, qualifying, record, context->surfaces[i], copy);
        free_surface_copy(db, copy);
        if (!sent) return false;
    }
    return true;
}

}  // namespace vz::plugin
