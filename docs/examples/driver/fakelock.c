/* The fake behind fakelock.h: keeps one card "on the encoder" in memory. */
#include "fakelock.h"

#include <stdio.h>
#include <string.h>

/* An open trace stands for an open port: while it is NULL, beeping and the card calls return 1. */
static FILE *trace;
static long next_card = 100;
/* 0 means no card, which no issued number can be mistaken for, since they count up from 100. */
static long card_on_encoder;

int FL_Open(const char *port, int building, const char *trace_file) {
    /* Opening twice succeeds but keeps the first trace file and ignores the new arguments, so a
       caller may open before each card operation. */
    if (trace)
        return 0;
    trace = fopen(trace_file, "a");
    if (!trace)
        return 3;
    fprintf(trace, "open %s building %02d\n", port, building);
    fflush(trace);
    return 0;
}

void FL_Close(void) {
    if (trace)
        fclose(trace);
    /* Clearing the pointer makes a second close harmless and lets FL_Open open the file again. */
    trace = NULL;
}

int FL_Beep(void) {
    return trace ? 0 : 1;
}

int FL_NewKey(const char *room, const char *from, const char *to, const char *name, int copy,
              long *card_no) {
    if (!trace)
        return 1;
    if (strlen(room) != 6)
        return 2;
    /* The new card replaces the one held: the first call gives 100, the next 101. A refused room
       code returns earlier and uses up no number. */
    card_on_encoder = next_card++;
    *card_no = card_on_encoder;
    fprintf(trace, "%s %s %s %s %s %ld\n", copy ? "copy" : "new", room, from, to, name, *card_no);
    fflush(trace);
    return 0;
}

int FL_ReadKey(long *card_no) {
    if (!trace)
        return 1;
    if (!card_on_encoder)
        return 4;
    *card_no = card_on_encoder;
    return 0;
}

int FL_EraseKey(void) {
    if (!trace)
        return 1;
    if (!card_on_encoder)
        return 4;
    card_on_encoder = 0;
    return 0;
}

const char *FL_ErrorText(int code) {
    switch (code) {
    case 1:
        return "port not open";
    case 2:
        return "bad room code";
    case 3:
        return "cannot open port";
    case 4:
        return "no card on the encoder";
    default:
        return "unknown error";
    }
}
