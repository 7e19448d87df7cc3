/*
 * The records that pass between a 3D host program and an import module, as
 * the module sees them: module descriptor and server table, the object-import
 * record with its callbacks, the progress monitor, the global-service function
 * and the records of the services the module looks up, and the panel
 * services with their control and value records.
 *
 * Only the members the module uses have a fixed meaning and position; the
 * others are placeholders that keep the positions. Plain C, so both the
 * module and any host can include it.
 */
#ifndef VEDIZAVO_HOST_RECORDS_H
#define VEDIZAVO_HOST_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* -- Module descriptor and servers */

#define HOST_MODULE_SYNC 0x04121994u
#define HOST_MODULE_VERSION 3u
#define HOST_MODULE_MACHINE 0x300u
#define HOST_SERVER_VERSION 3

/* Global-service function: service name and use mode (0) to the service. */
typedef void *(*HostGlobalFunc)(const char *serviceName, int useMode);

typedef int (*HostActivateFunc)(long version, HostGlobalFunc global, void *local, void *serverData);

typedef struct HostServerTag {
    const char *text;
    uint32_t tag; /* language identifier in the low 16 bits */
} HostServerTag;

typedef struct HostServerEntry {
    const char *className;
    const char *name;
    HostActivateFunc activate;
    const HostServerTag *tags; /* ended by { NULL, 0 } */
} HostServerEntry;

typedef struct HostModuleDescriptor {
    uint32_t sync;
    uint32_t version;
    uint32_t machine;
    void *(*startup)(void);
    void (*shutdown)(void *serverData);
    const HostServerEntry *servers; /* ended by an all-zero entry */
} HostModuleDescriptor;

/* -- Object import */

typedef void *HostPointId;
typedef void *HostPolygonId;

typedef struct HostMonitor {
    void *data;
    void (*init)(void *data, unsigned int steps);
    int (*step)(void *data, unsigned int increment); /* nonzero: the user asks to abort */
    void (*done)(void *data);
} HostMonitor;

/* Result codes of an object import. */
#define HOST_IMPORT_OK 0
#define HOST_IMPORT_NOREC 1    /* not this loader's file: the host tries others */
#define HOST_IMPORT_BADFILE 2  /* this loader's file, but unusable */
#define HOST_IMPORT_FAILED 99  /* failed; failMessage says why */

typedef struct HostObjectImport {
    /* 1 */ int result;
    /* 2 */ const char *fileName;
    /* 3 */ HostMonitor *monitor;
    /* 4 */ const char *failMessage;
    /* 5 */ int failMessageLength;
    /* 6 */ void *data;
    /* 7 */ void (*done)(void *data);
    /* 8 */ void (*layer)(void *data, int16_t number, const char *name);
    /* 9 */ void (*pivot)(void *data, const float pivot[3]);      /* not used by the module */
    /* 10 */ void (*parent)(void *data, int16_t parent);          /* not used by the module */
    /* 11 */ void (*layerFlags)(void *data, int flags);           /* not used by the module */
    /* 12 */ HostPointId (*point)(void *data, const float position[3]);
    /* 13 */ void (*vmapSelect)(void *data, uint32_t type, int dimension, const char *name);
    /* 14 */ int (*vmapValue)(void *data, HostPointId point, const float *values);
    /* 15 */ HostPolygonId (*polygon)(void *data, uint32_t type, int flags, int count, const HostPointId *points);
    /* 16 */ void (*polygonTag)(void *data, HostPolygonId polygon, uint32_t tagType, const char *tag);
    /* 17 */ void (*surface)(void *data, const char *name, const char *referenceName, int byteCount,
                            const void *bytes);
    /* 18 */ int (*vmapPolygonValue)(void *data, HostPointId point, HostPolygonId polygon, const float *values);
} HostObjectImport;

/* -- Services */

/* "Info Messages 2" */
typedef struct HostMessages {
    void (*info)(const char *line1, const char *line2);
    void (*error)(const char *line1, const char *line2);
    void (*warning)(const char *line1, const char *line2);
} HostMessages;

/* "Product Info" is an integer carried in the service pointer: bits 4 to 15
 * hold the host's build number. */
#define HOST_PRODUCT_BUILD(info) ((unsigned int)(((uintptr_t)(info) & 0xfff0u) >> 4))

typedef void *HostImage;

/* "LW Image List 3" */
typedef struct HostImageList {
    HostImage (*first)(void);
    HostImage (*next)(HostImage image);
    HostImage (*load)(const char *path);
    const char *(*name)(HostImage image); /* not used by the module */
    const char *(*filename)(HostImage image, int frame);
} HostImageList;

/* "Directory Info": directory kind ("Content", ...) to a path, or NULL. */
typedef const char *(*HostDirectoryFunc)(const char *kind);

/* -- Panels ("LWPanelServices") */

typedef void *HostPanel;

/* Value record: a type word, then the value. */
#define HOST_VALUE_INT 2
typedef struct HostValue {
    int type;
    int intValue;
} HostValue;

/* Control description: the first word is the value type (8: boolean). */
#define HOST_CONTROL_BOOLEAN 8
typedef struct HostControlDescription {
    int valueType;
} HostControlDescription;

#define HOST_CONTROL_VALUE_TAG 4

typedef struct HostControl {
    /* 1 */ void (*draw)(struct HostControl *control, int mode); /* not used by the module */
    /* 2 */ void (*get)(struct HostControl *control, int tag, HostValue *value);
    /* 3 */ void (*set)(struct HostControl *control, int tag, const HostValue *value);
    void *priv; /* the host's own */
} HostControl;

typedef struct HostPanelServices {
    /* 1 */ HostPanel (*create)(const char *title, struct HostPanelServices *services);
    /* 2 */ void (*destroy)(HostPanel panel);
    /* 3 */ int (*open)(HostPanel panel, int flags);
    /* 4 */ void (*close)(HostPanel panel);
    /* 5 */ void (*draw)(HostPanel panel, int mode);
    /* 6 */ void (*set)(HostPanel panel, int tag, void *value);
    /* 7 */ void (*get)(HostPanel panel, int tag, void *value);
    /* 8 */ void *(*user)(HostPanel panel);
    /* 9 */ HostControl *(*addControl)(HostPanel panel, const char *typeName, const HostControlDescription *description,
                                      const char *label);
    void *priv; /* the host's own */
} HostPanelServices;

#ifdef __cplusplus
}
#endif

#endif /* VEDIZAVO_HOST_RECORDS_H */
