#ifndef VCOMMESSAGES_H
#define VCOMMESSAGES_H

/*
 * The Protocol Buffers messages of the register's services 1 and 20. The
 * service number is the point the messages go to, the message id the
 * session's command. Each directory entry names the form this side receives
 * and the form it sends (either may be missing).
 */

#include "vcomchannel.h"

#include "vcomservice1.pb.h"
#include "vcomservice20.pb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VcomMessageEntry
{
    uint16_t service;
    uint16_t id;
    const pb_msgdesc_t *received; /* NULL when there is none */
    const pb_msgdesc_t *sent;
} VcomMessageEntry;

/* The directory entry; 262 for an unknown service or id. */
int vcomFindMessage(uint16_t service, uint16_t id, const VcomMessageEntry **entry);

/* Where an encoded message goes: vcomSessionWrite fits. */
typedef int (*VcomWriter)(VcomSession *session, const void *data, uint32_t count);

/* Encodes the sent form from its record straight into the writer. A message
   without a sent form sends nothing and succeeds. Returns 0, the writer's
   error, or 263. */
int vcomEncodeMessage(uint16_t service, uint16_t id, const void *data, VcomWriter writer,
                      VcomSession *session);

/* Decodes the received form into its record: 0, 262 or 263. */
int vcomDecodeMessage(uint16_t service, uint16_t id, const void *bytes, size_t length, void *data);

/* Encode callback for a string without a size limit: its argument is the
   zero-terminated text. */
bool vcomEncodeText(pb_ostream_t *stream, const pb_field_t *field, void *const *arg);

#ifdef __cplusplus
}
#endif

#endif /* VCOMMESSAGES_H */
