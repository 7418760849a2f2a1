/*
 * The interface between the Tavrel interface server and a driver module: a
 * shared library that drives a lock card encoder or a hotel member-card
 * device, usually as a thin adapter around the device vendor's own library.
 *
 * The server loads the module in a helper process (tavrel-driver-host) and
 * calls it from one thread of that process, one call at a time, never two at
 * once. A call that takes longer than the desk's OperationTimeoutSeconds
 * (15 by default) is taken back by killing the helper; a crash costs the
 * helper only. docs/drivers.md states the contract of every operation.
 *
 * Plain C99, no C++: a module may be built with any compiler.
 */
#ifndef TAVREL_DRIVER_H
#define TAVREL_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version a module is built for. A module of another major
 * version is refused; a higher minor version only adds fields at the end of
 * tavrel_driver, which an older server does not read. */
#define TAVREL_DRIVER_ABI_MAJOR 1
#define TAVREL_DRIVER_ABI_MINOR 0

/* The one function a module exports, by this name. */
#define TAVREL_DRIVER_ENTRY_NAME "tavrel_driver_entry"

#if defined(__GNUC__)
#define TAVREL_DRIVER_EXPORT __attribute__((visibility("default")))
#else
#define TAVREL_DRIVER_EXPORT
#endif

/* What an operation returns. Anything other than TAVREL_OK is a failure. */
#define TAVREL_OK 0
#define TAVREL_FAILED 1

/* The kinds of device a module drives. */
#define TAVREL_KIND_ENCODER 1
#define TAVREL_KIND_MEMBER 2

/* A UTF-8 text handed to the module: `size` bytes at `data`, not ended by a
 * NUL. Valid for the duration of the call only. */
typedef struct tavrel_text {
    const char *data;
    size_t size;
} tavrel_text;

/* A buffer the module may fill with a UTF-8 text: at most `capacity` bytes
 * at `data`, the number written in `size` (0 on entry). The module never
 * writes past `capacity`; a text that does not fit is cut at a character's
 * end by the module. No NUL is needed. */
typedef struct tavrel_text_out {
    char *data;
    size_t capacity;
    size_t size;
} tavrel_text_out;

/* A local date and time. All zero: no date (a field the PMS left empty). */
typedef struct tavrel_time {
    int year;   /* e.g. 2026 */
    int month;  /* 1 to 12 */
    int day;    /* 1 to 31 */
    int hour;   /* 0 to 23 */
    int minute; /* 0 to 59 */
    int second; /* 0 to 59 */
} tavrel_time;

/* A setting the module declares: it lives in Option.ini ([DoorlockDriver]
 * or [MemberDriver]), the desk edits it in the Options dialog, and the
 * module gets its value at start. NUL-ended UTF-8 texts, static in the
 * module. */
typedef struct tavrel_setting {
    const char *name;          /* the key in Option.ini: letters and digits */
    const char *label;         /* what the Options dialog shows */
    const char *default_value; /* the value while the desk has set none */
} tavrel_setting;

/* A setting's value as handed to start. */
typedef struct tavrel_setting_value {
    tavrel_text name;
    tavrel_text value;
} tavrel_setting_value;

/* What an encoder's write_card gets: the inputs of one card. */
typedef struct tavrel_encoder_card {
    tavrel_text register_id;
    tavrel_text room_building_code;
    tavrel_text room_floor_code;
    tavrel_text room_no;
    tavrel_text guest_name;
    tavrel_time start_time;
    tavrel_time start_time2;
    tavrel_time end_time;
    tavrel_time end_time2;
    int is_copy; /* not 0: a copy of a card already issued to the room */
} tavrel_encoder_card;

/* What a member-card device's write_card gets. */
typedef struct tavrel_member_card {
    tavrel_text card_no;
    tavrel_text data2; /* the card's password */
    tavrel_text data3; /* the expiry date, as the PMS sent it */
    tavrel_text data4; /* the holder's name */
} tavrel_member_card;

/* What a member-card device's read_card fills. */
typedef struct tavrel_member_card_out {
    tavrel_text_out card_no;
    tavrel_text_out password;
    tavrel_text_out expire_date;
    tavrel_text_out guest_name;
    tavrel_text_out score;
} tavrel_member_card_out;

/* Every operation may leave a short text for the log in `error` (on failure
 * above all): what the device or the vendor's library said. */
typedef struct tavrel_driver {
    /* Always the first two fields, in every version. */
    uint32_t abi_major; /* TAVREL_DRIVER_ABI_MAJOR */
    uint32_t abi_minor; /* TAVREL_DRIVER_ABI_MINOR */

    int kind;         /* TAVREL_KIND_ENCODER or TAVREL_KIND_MEMBER */
    const char *name; /* the device's name for the log, NUL-ended UTF-8 */

    const tavrel_setting *settings; /* may be NULL when setting_count is 0 */
    size_t setting_count;

    /* Once, before any other operation: the declared settings' values and
     * the desk's data folder (where a module may keep files). */
    int (*start)(const tavrel_setting_value *settings, size_t setting_count,
                 tavrel_text data_folder, tavrel_text_out *error);
    /* Once, when the server lets the helper go; may be NULL. */
    void (*stop)(void);

    /* Both kinds. */
    int (*open_port)(tavrel_text_out *error);
    int (*close_port)(tavrel_text_out *error);
    int (*beep)(tavrel_text_out *error);

    /* An encoder (TAVREL_KIND_ENCODER); NULL in a member-card module. */
    /* *card_no is 0 on entry; the number of the card written, also when the
     * write failed after the card got one. */
    int (*encoder_write_card)(const tavrel_encoder_card *card, int64_t *card_no,
                              tavrel_text_out *error);
    int (*encoder_read_card)(int64_t *card_no, tavrel_text_out *error);
    int (*encoder_erase_card)(tavrel_text_out *error);

    /* A member-card device (TAVREL_KIND_MEMBER); NULL in an encoder module. */
    int (*member_write_card)(const tavrel_member_card *card, int32_t channel,
                             tavrel_text_out *error);
    /* The outputs are empty on entry; what the module leaves empty reads as
     * empty. */
    int (*member_read_card)(int read_flag, int32_t channel, tavrel_member_card_out *card,
                            tavrel_text_out *error);
} tavrel_driver;

/* The entry function's type. It returns the module's table, which stays
 * valid while the module is loaded, or NULL when the module cannot work at
 * all. */
typedef const tavrel_driver *(*tavrel_driver_entry_function)(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_DRIVER_H */
