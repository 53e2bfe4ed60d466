// Scanning of command texts: blanks and tokens. Thread safe; writes no
// message.
#pragma once


// First character that is neither blank nor tab; nullptr when text is null,
// empty or only blanks and tabs.
const char* SkipBlanks(const char* text);
// Length of the token at text: 0 when text is null or starts with a blank, a
// tab or its end; 1 for one of ( ) + - . : ; else the characters before the
// first blank, tab, ( ) + - . : or end, if that delimiter lies within the
// first 32 characters, else 0.
int TokenLength(const char* text);
