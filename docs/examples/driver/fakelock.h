/* fakelock: a made-up lock vendor's library, as vendors ship them: C
 * functions that take a port, a room, times and a holder's name in the
 * vendor's own forms (here: GBK-free ASCII room codes, times as
 * "yyMMddhhmm" texts) and return 0 for success or an error code. It stands in
 * for the real library so that the example builds and runs anywhere; it
 * writes what it was asked into a trace file instead of a card. */
#ifndef FAKELOCK_H
#define FAKELOCK_H

#ifdef __cplusplus
extern "C" {
#endif

int FL_Open(const char *port, int building, const char *trace_file);
void FL_Close(void);
int FL_Beep(void);
/* room: 6 characters "BBFFRR"; times "yyMMddhhmm"; name in UTF-8.
 * copy: 0 new key (others of the room stop working), 1 duplicate key. */
int FL_NewKey(const char *room, const char *from, const char *to, const char *name, int copy,
              long *card_no);
int FL_ReadKey(long *card_no);
int FL_EraseKey(void);
/* The text of an error code. */
const char *FL_ErrorText(int code);

#ifdef __cplusplus
}
#endif

#endif
