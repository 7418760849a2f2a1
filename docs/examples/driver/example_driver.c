/* An example driver module: it adapts the made-up vendor library fakelock
 * (fakelock.h) to the interface of tavrel_driver.h. Copy it, replace the FL_
 * calls by your vendor's, and build it as a shared library:
 *
 *   cc -std=c99 -shared -fPIC -fvisibility=hidden -I/opt/tavrel/sdk \
 *      example_driver.c -o libtavrel-mylock.so -L. -lvendorlock \
 *      -Wl,-rpath,'$ORIGIN'
 *
 * (the run path lets the module find the vendor's library beside itself).
 *
 * Then name it in Option.ini ([DoorlockOption] DriverLibrary=) and check it
 * with `tavrel-admin check-driver libtavrel-mylock.so`. See docs/drivers.md
 * for what each operation must do. */
#include <tavrel/tavrel_driver.h>

#include "fakelock.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The settings the desk edits in the Options dialog; they are kept in
 * Option.ini, section [DoorlockDriver]. */
static const tavrel_setting settings[] = {
    {"Port", "发卡器串口", "/dev/ttyUSB0"},
    {"Building", "楼栋号（两位数字）", "0"},
};

static char port[128];
static int building;
static char trace_file[512];

/* Copies a text of the interface into a NUL-ended buffer, as a vendor's
 * library wants it; a text too long is cut. */
static void copy_text(char *into, size_t size, tavrel_text text) {
    size_t n = text.size < size - 1 ? text.size : size - 1;
    memcpy(into, text.data, n);
    into[n] = '\0';
}

/* Leaves the vendor's error text for the server's log. */
static int failed(int code, tavrel_text_out *error) {
    const char *text = FL_ErrorText(code);
    size_t n = strlen(text) < error->capacity ? strlen(text) : error->capacity;
    memcpy(error->data, text, n);
    error->size = n;
    return TAVREL_FAILED;
}

static int start(const tavrel_setting_value *values, size_t count, tavrel_text data_folder,
                 tavrel_text_out *error) {
    size_t i;
    char folder[400];
    (void)error;
    copy_text(port, sizeof port, (tavrel_text){settings[0].default_value,
                                               strlen(settings[0].default_value)});
    for (i = 0; i < count; ++i) {
        char value[128];
        copy_text(value, sizeof value, values[i].value);
        if (values[i].name.size == 4 && memcmp(values[i].name.data, "Port", 4) == 0)
            copy_text(port, sizeof port, values[i].value);
        else if (values[i].name.size == 8 && memcmp(values[i].name.data, "Building", 8) == 0)
            building = atoi(value);
    }
    /* A real vendor's library needs no folder; the fake keeps its trace in
     * the desk's data folder. */
    copy_text(folder, sizeof folder, data_folder);
    snprintf(trace_file, sizeof trace_file, "%sfakelock.txt", folder);
    return TAVREL_OK;
}

static void stop(void) {
    FL_Close();
}

static int open_port(tavrel_text_out *error) {
    int code = FL_Open(port, building, trace_file);
    return code ? failed(code, error) : TAVREL_OK;
}

static int close_port(tavrel_text_out *error) {
    (void)error;
    FL_Close();
    return TAVREL_OK;
}

static int beep(tavrel_text_out *error) {
    int code = FL_Beep();
    return code ? failed(code, error) : TAVREL_OK;
}

/* The vendor's time form: "yyMMddhhmm". */
static void vendor_time(char out[16], tavrel_time t) {
    snprintf(out, 16, "%02d%02d%02d%02d%02d", t.year % 100, t.month % 100, t.day % 100,
             t.hour % 100, t.minute % 100);
}

static int write_card(const tavrel_encoder_card *card, int64_t *card_no, tavrel_text_out *error) {
    char room[7], floor[3], no[3], from[16], to[16], name[128];
    long written = 0;
    int code;
    /* The encoder works whether or not the port was opened: open it here. */
    code = FL_Open(port, building, trace_file);
    if (code)
        return failed(code, error);
    copy_text(floor, sizeof floor, card->room_floor_code);
    copy_text(no, sizeof no, card->room_no);
    snprintf(room, sizeof room, "%02d%2s%2s", building, floor, no);
    vendor_time(from, card->start_time);
    vendor_time(to, card->end_time);
    copy_text(name, sizeof name, card->guest_name);
    code = FL_NewKey(room, from, to, name, card->is_copy, &written);
    *card_no = written;
    return code ? failed(code, error) : TAVREL_OK;
}

static int read_card(int64_t *card_no, tavrel_text_out *error) {
    long read = 0;
    int code = FL_Open(port, building, trace_file);
    if (!code)
        code = FL_ReadKey(&read);
    *card_no = read;
    return code ? failed(code, error) : TAVREL_OK;
}

static int erase_card(tavrel_text_out *error) {
    int code = FL_Open(port, building, trace_file);
    if (!code)
        code = FL_EraseKey();
    return code ? failed(code, error) : TAVREL_OK;
}

static const tavrel_driver table = {
    TAVREL_DRIVER_ABI_MAJOR,
    TAVREL_DRIVER_ABI_MINOR,
    TAVREL_KIND_ENCODER,
    "FakeLock encoder (example)",
    settings,
    sizeof settings / sizeof settings[0],
    start,
    stop,
    open_port,
    close_port,
    beep,
    write_card,
    read_card,
    erase_card,
    NULL, /* member_write_card: an encoder has none */
    NULL, /* member_read_card */
};

TAVREL_DRIVER_EXPORT const tavrel_driver *tavrel_driver_entry(void) {
    return &table;
}
