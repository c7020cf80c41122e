/*
 * Translates between C records and Protocol Buffers bytes by way of one table that maps a service
 * and message id to nanopb field descriptions. Encoding and decoding both look the entry up first,
 * then let nanopb walk the record. Encoded bytes are not gathered in a buffer: they go through a
 * stream callback to the caller's writer piece by piece as they are produced.
 */
#include "vcommessages.h"

#include <pb_decode.h>
#include <pb_encode.h>
#include <string.h>

static const VcomMessageEntry directory[] = {
    {1, 1, Service1Msg1In_fields, NULL},
    {1, 2, Service1Msg2In_fields, NULL},
    {1, 8, NULL, Service1Msg8Out_fields},
    {1, 9, NULL, Service1Msg9Out_fields},
    {20, 1, Service20Sale_fields, NULL},
    {20, 2, Service20Query_fields, Service20Msg2Out_fields},
    {20, 3, Service20Sale_fields, Service20Msg3Out_fields},
    {20, 4, Service20Sale_fields, Service20Msg4Out_fields},
    {20, 5, Service20CodeIn_fields, Service20CodeOut_fields},
    {20, 6, Service20CodeIn_fields, Service20CodeOut_fields},
    {20, 7, Service20Query_fields, Service20Goods_fields},
    {20, 8, Service20Query_fields, Service20Msg8Out_fields},
    {20, 9, Service20Query_fields, Service20MarkOut_fields},
    {20, 10, Service20Query_fields, Service20MarkOut_fields},
    {20, 20, Service20Msg20_fields, Service20Msg20_fields},
    {20, 21, Service20Msg21_fields, Service20Msg21_fields},
};

/* A linear search in which both numbers must match, since the same id occurs under both services.
   The entry pointer is written only on success and may be NULL to ask just whether the message
   exists. */
int vcomFindMessage(uint16_t service, uint16_t id, const VcomMessageEntry **entry)
{
    for (size_t i = 0; i < sizeof directory / sizeof directory[0]; ++i) {
        if (directory[i].service == service && directory[i].id == id) {
            if (entry)
                *entry = &directory[i];
            return 0;
        }
    }
    return VCOM_ERR_NO_MESSAGE;
}

typedef struct WriterState
{
    VcomWriter writer;
    VcomSession *session;
    /* nanopb's callback can report only true or false, so the writer's own code is kept here for
       the encoder to return. */
    int error;
} WriterState;

static bool writeToSession(pb_ostream_t *stream, const pb_byte_t *bytes, size_t count)
{
    WriterState *state = stream->state;
    const int rc = state->writer(state->session, bytes, (uint32_t)count);
    if (rc != 0) {
        state->error = rc;
        return false;
    }
    return true;
}

int vcomEncodeMessage(uint16_t service, uint16_t id, const void *data, VcomWriter writer,
                      VcomSession *session)
{
    const VcomMessageEntry *entry = NULL;
    /* This test comes before the argument check, so 1/1, which has no sent form, succeeds even
       with NULL data. */
    if (vcomFindMessage(service, id, &entry) != 0 || !entry->sent)
        return 0;
    if (!data || !writer)
        return VCOM_ERR_ENCODING;
    WriterState state = {writer, session, 0};
    pb_ostream_t stream = {.callback = writeToSession, .state = &state, .max_size = SIZE_MAX};
    if (pb_encode(&stream, entry->sent, data))
        return 0;
    /* A failed writer takes precedence over the general encoding error. Pieces the writer accepted
       before the failure are not taken back. */
    if (state.error)
        return state.error;
    vcomLog("Message %u/%u not encoded: %s", service, id, PB_GET_ERROR(&stream));
    return VCOM_ERR_ENCODING;
}

int vcomDecodeMessage(uint16_t service, uint16_t id, const void *bytes, size_t length, void *data)
{
    const VcomMessageEntry *entry = NULL;
    if (vcomFindMessage(service, id, &entry) != 0 || !entry->received)
        return VCOM_ERR_NO_MESSAGE;
    pb_istream_t stream = pb_istream_from_buffer(bytes, length);
    if (pb_decode(&stream, entry->received, data))
        return 0;
    vcomLog("Message %u/%u not decoded: %s", service, id, PB_GET_ERROR(&stream));
    return VCOM_ERR_ENCODING;
}

bool vcomEncodeText(pb_ostream_t *stream, const pb_field_t *field, void *const *arg)
{
    const char *text = *arg;
    /* NULL text leaves the field out and counts as success; an empty string is still written, with
       length zero. */
    if (!text)
        return true;
    return pb_encode_tag_for_field(stream, field)
        && pb_encode_string(stream, (const pb_byte_t *)text, strlen(text));
}
