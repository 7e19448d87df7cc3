/*
 * vedizavo export: the object as glTF 2.0 (binary .glb or JSON .gltf) and as
 * Wavefront OBJ with its .mtl, the C-compatible contract.
 *
 * SaveGltf builds one mesh from the database: every layer (or one) becomes a
 * node with its name, its parent and its pivot as the node's translation;
 * polygons are triangulated by the library's triangulation, two-corner
 * polygons become lines and one-corner polygons points, one primitive per
 * layer, surface and kind. Each corner carries its position, normal (each
 * surface's smoothing angle), texture coordinates (the colour image's UV map
 * or projection) and colour; corners whose values are all equal become one
 * vertex, and only those. The object's left-handed frame becomes glTF's
 * right-handed one by negating z, with every polygon's front kept in front.
 * Materials are the surfaces' evaluated materials at the options' time.
 *
 * Conventions:
 *  - Returns a DbError (0 on success). On failure the handle's lastError and
 *    errorDetail say what went wrong and where. A missing or regular file
 *    appears only complete, renamed from a temporary name beside it; a
 *    symbolic link is followed, its target replaced so and the link kept
 *    (and the target's mode); a FIFO or device is written into, never
 *    replaced; "-" is standard output (binary glTF only). The files beside
 *    the main one are put in place first and the main file last. No file is
 *    written over one the export reads (the object file, the images found,
 *    options->readFiles) unless options->overwriteInputs: DB_ERR_FILE_OPEN.
 *  - What has no place in the output (envelopes, procedural textures, other
 *    channels' images, bones, ...) and images found nowhere are reported as
 *    lines on options->notes, when it is not NULL; the export still succeeds.
 *  - The database's layers and lists are not changed, except that with
 *    normals on the built layers' vertex normals are computed for the export
 *    and released, so those layers are left without normals; the current
 *    layer, active polygon sets and time are restored.
 *  - No exception crosses this interface; a failed allocation is reported
 *    as DB_ERR_MEMORY.
 */
#ifndef VEDIZAVO_EXPORT_H
#define VEDIZAVO_EXPORT_H

#include <stdint.h>
#include <stdio.h>

#include "vedizavo/objdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ExportOptions.format */
enum {
    VZ_EXPORT_GLB = 0,   /* binary glTF: one file, buffer and images inside */
    VZ_EXPORT_GLTF = 1,  /* JSON glTF; OUT.bin and the images beside it, by relative URIs */
    VZ_EXPORT_OBJ = 2    /* Wavefront OBJ; OUT.mtl and the images beside it */
};

typedef struct ExportOptions {
    int32_t format;             /* VZ_EXPORT_*; anything else is refused with DB_ERR_PARAM */
    int32_t embedImages;        /* JSON glTF: nonzero stores the images in the .bin instead of beside it */
    double time;                /* evaluation time of the materials and their envelopes */
    int32_t normals;            /* nonzero: vertex normals from the surfaces' smoothing */
    int32_t optimize;           /* nonzero: vertex cache and fetch order (welding happens always) */
    int32_t layer;              /* the layer index to export, -1 for every layer */
    const char *contentFolder;  /* a further folder to find images in, NULL or "" for none */
    FILE *notes;                /* where the notes and warnings go, one per line; NULL for nowhere */
    const char *const *readFiles; /* NULL, or a NULL-terminated list of further files the caller read for
                                     this export (a colour or Morla file): never written over */
    int32_t overwriteInputs;    /* nonzero: a file may be written over the object file (db->fileName), an
                                   image the export reads or one of readFiles; else that is refused */
} ExportOptions;

/* The defaults: binary glTF, time 0, normals and optimisation on, every
 * layer, no content folder, notes to nowhere, no further files read, inputs
 * never written over. */
void InitExportOptions(ExportOptions *options);

/* Writes the object to path in options->format (NULL options: the defaults).
 * Images are looked for as named, beside the object (db->fileName), in the
 * content folder, and by base name when the name is a path of another
 * machine; PNG and JPEG are stored as they are, other images converted to
 * PNG; an image that is not found or does not decode leaves its material
 * without a texture, with a note naming it and the places looked.
 * An object without polygons gives a valid file of its nodes alone.
 * DB_ERR_PARAM for a missing handle or path, a bad format or layer;
 * DB_ERR_FILE_OPEN or DB_ERR_FILE_WRITE when a file cannot be written;
 * DB_ERR_MEMORY. */
DbError SaveGltf(ObjectDatabase *db, const char *path, const ExportOptions *options);

#ifdef __cplusplus
}
#endif

#endif /* VEDIZAVO_EXPORT_H */
