/*
 * A service of the stand-in host alone (a host program answers NULL, and the
 * stand-in leaves the look-up out of its trace): a watcher of the module's one
 * reading of the Morla text, so that the command that runs the import learns
 * what the import leaves out without reading the text and the object again.
 * handler is a vz::MorlaHandler (formats/morla_text.h) of the same sources as
 * the module; the module hands it every record in file order, also after
 * its own use of them has stopped, until the reader ends.
 */
#ifndef VEDIZAVO_MORLA_OBSERVER_H
#define VEDIZAVO_MORLA_OBSERVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_MORLA_OBSERVER_SERVICE "VedizAvo Morla Observer"
#define HOST_MORLA_OBSERVER_MAGIC 0x565a4d4fu /* "VZMO" */

typedef struct HostMorlaObserver {
    uint32_t magic; /* HOST_MORLA_OBSERVER_MAGIC; anything else is no observer */
    uint32_t size;  /* sizeof(HostMorlaObserver) */
    void *data;
    void *handler;
    /* The companion object as loaded (NULL when it cannot be), given once,
       between records, before end; the watcher only reads it, during the
       call. */
    void (*object)(void *data, void *objectDatabase);
    /* The reading has ended; complete is 1 when every record the reader
       produced was handed over (0: the module ran out of memory). */
    void (*end)(void *data, int complete);
} HostMorlaObserver;

#ifdef __cplusplus
}
#endif

#endif
