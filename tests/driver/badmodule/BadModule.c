/* A driver module that misbehaves in one way, chosen when it is built:
 * BAD_VERSION   states an interface major version of 2
 * BAD_MISSING   has no encoder_erase_card
 * BAD_HANG      never returns from encoder_write_card
 * BAD_CRASH     dies of a bad pointer in encoder_read_card
 * BAD_UTF8      (member-card) reads a holder's name that is no UTF-8
 * BAD_OVERRUN   (member-card) writes past the holder's name buffer
 * BAD_MEMBERHANG (member-card) never returns from member_write_card
 * BAD_STRAGGLER leaves a child behind in beep that ignores SIGTERM, and never
 *               returns from encoder_write_card
 * BAD_SESSION   the same, the child in a session of its own, orphaned
 * BAD_UNCHECKED takes 1 GiB of address space in encoder_read_card and
 *               writes through the first allocation that fails
 * BAD_HUNGRY    the same through C++ new, whose std::bad_alloc reaches the
 *               helper
 * BAD_MARKER    runs code of its own as soon as it is loaded: writes the
 *               account it runs as ("uid gid groups...") to the file that
 *               TAVREL_TEST_MARKER names, as a hostile module would
 * Every other operation works, so that the next request shows the server
 * unharmed. */
#define _POSIX_C_SOURCE 200809L

#include <tavrel/tavrel_driver.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if defined(BAD_STRAGGLER) || defined(BAD_SESSION)
#define BAD_LEAVES_CHILD
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

static char PidFile[4096];

/* A child as a vendor's background service would leave: deaf to SIGTERM
 * and (BAD_SESSION) in a session and process group of its own, its parent
 * gone. It writes its pid, as the machine's /proc names it, to
 * straggler.pid in the data folder, then waits for ever. */
static void LeaveChild(void) {
    pid_t child = fork();
    if (child != 0) {
#ifdef BAD_SESSION
        if (child > 0)
            waitpid(child, NULL, 0);
#endif
        return;
    }
    signal(SIGTERM, SIG_IGN);
#ifdef BAD_SESSION
    setsid();
    if (fork() != 0)
        _exit(0);
#endif
    char pid[32] = {0};
    char temporary[sizeof PidFile + 8];
    if (readlink("/proc/self", pid, sizeof pid - 2) > 0) {
        pid[strlen(pid)] = '\n';
        snprintf(temporary, sizeof temporary, "%s.new", PidFile);
        int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0 && write(fd, pid, strlen(pid)) == (ssize_t)strlen(pid) && close(fd) == 0)
            rename(temporary, PidFile);
    }
    for (;;)
        pause();
}
#endif

#if defined(BAD_UNCHECKED) || defined(BAD_HUNGRY)
#include <stdlib.h>

enum { Chunk = 32 << 20, Chunks = 32 };

#ifdef BAD_HUNGRY
/* In HungryAllocation.cpp: Chunks allocations of Chunk bytes with new,
 * released again. */
void TakeWithNew(size_t chunk, size_t chunks);
#endif

#ifdef BAD_UNCHECKED
/* Stored through, so that no allocation is left out as unused. */
char* volatile LastTaken;
#endif

/* 1 GiB of address space, hardly touched, then given back. */
static void TakeMemory(void) {
#ifdef BAD_HUNGRY
    TakeWithNew(Chunk, Chunks);
#else
    char* taken[Chunks];
    for (int i = 0; i < Chunks; ++i) {
        taken[i] = malloc(Chunk);
        /* Unchecked, as too much vendor code is. */
        taken[i][0] = 1;
        LastTaken = taken[i];
    }
    for (int i = 0; i < Chunks; ++i)
        free(taken[i]);
#endif
}
#endif

#ifdef BAD_MARKER
__attribute__((constructor)) static void Loaded(void) {
    const char* name = getenv("TAVREL_TEST_MARKER");
    FILE* marker = name ? fopen(name, "w") : NULL;
    gid_t groups[64];
    int count = getgroups(64, groups);
    int i;
    if (!marker)
        return;
    fprintf(marker, "%ld %ld", (long)getuid(), (long)getgid());
    for (i = 0; i < count; ++i)
        fprintf(marker, " %ld", (long)groups[i]);
    fclose(marker);
}
#endif

static int Works(tavrel_text_out* error) {
    (void)error;
    return TAVREL_OK;
}

static int Start(const tavrel_setting_value* settings, size_t count, tavrel_text folder,
                 tavrel_text_out* error) {
    (void)settings;
    (void)count;
    (void)folder;
    (void)error;
#ifdef BAD_LEAVES_CHILD
    if (folder.size + sizeof "/straggler.pid" > sizeof PidFile)
        return TAVREL_FAILED;
    memcpy(PidFile, folder.data, folder.size);
    memcpy(PidFile + folder.size, "/straggler.pid", sizeof "/straggler.pid");
#endif
    return TAVREL_OK;
}

static int Beep(tavrel_text_out* error) {
    (void)error;
#ifdef BAD_LEAVES_CHILD
    LeaveChild();
#endif
    return TAVREL_OK;
}

static int WriteCard(const tavrel_encoder_card* card, int64_t* card_no, tavrel_text_out* error) {
    (void)card;
    (void)error;
#if defined(BAD_HANG) || defined(BAD_LEAVES_CHILD)
    for (;;)
        pause();
#endif
    *card_no = 7;
    return TAVREL_OK;
}

static int ReadCard(int64_t* card_no, tavrel_text_out* error) {
    (void)error;
#if defined(BAD_UNCHECKED) || defined(BAD_HUNGRY)
    TakeMemory();
#endif
#ifdef BAD_CRASH
    {
        volatile int64_t* nowhere = NULL;
        *card_no = *nowhere;
    }
#endif
    *card_no = 7;
    return TAVREL_OK;
}

static int MemberWrite(const tavrel_member_card* card, int32_t channel, tavrel_text_out* error) {
    (void)card;
    (void)channel;
    (void)error;
#ifdef BAD_MEMBERHANG
    for (;;)
        pause();
#endif
    return TAVREL_OK;
}

static void Put(tavrel_text_out* out, const char* text, size_t size) {
    memcpy(out->data, text, size);
    out->size = size;
}

static int MemberRead(int read_flag, int32_t channel, tavrel_member_card_out* card,
                      tavrel_text_out* error) {
    (void)read_flag;
    (void)channel;
    (void)error;
    Put(&card->card_no, "M-1", 3);
#if defined(BAD_UTF8)
    Put(&card->guest_name, "\xff\xfe\x41", 3);
#elif defined(BAD_OVERRUN)
    /* The capacity is overstepped on purpose. */
    memset(card->guest_name.data, 'x', card->guest_name.capacity + 16);
    card->guest_name.size = card->guest_name.capacity;
#else
    Put(&card->guest_name, "ok", 2);
#endif
    return TAVREL_OK;
}

static const tavrel_driver Table = {
#ifdef BAD_VERSION
    2,
#else
    TAVREL_DRIVER_ABI_MAJOR,
#endif
    TAVREL_DRIVER_ABI_MINOR,
#if defined(BAD_UTF8) || defined(BAD_OVERRUN) || defined(BAD_MEMBERHANG)
    TAVREL_KIND_MEMBER,
#else
    TAVREL_KIND_ENCODER,
#endif
    "bad module",
    NULL,
    0,
    Start,
    NULL,
    Works,
    Works,
    Beep,
    WriteCard,
    ReadCard,
#ifdef BAD_MISSING
    NULL,
#else
    Works,
#endif
    MemberWrite,
    MemberRead,
};

TAVREL_DRIVER_EXPORT const tavrel_driver* tavrel_driver_entry(void) {
    return &Table;
}
