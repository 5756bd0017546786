// Texts that Mini-XML's string loader reads safely.
//
// Mini-XML 3.3.1 reads a string one character at a time and stops at the
// terminating NUL.  In UTF-8 it never steps past it: a multi-byte
// character's bytes are checked one after the other before the next is
// read, and a NUL is never a continuation byte, so a lead byte at the end
// just ends the text.  But the bytes FE FF and FF FE count as byte order
// marks wherever a character starts, not only at the beginning: they switch
// the reader to UTF-16, which takes two bytes a character and then reads
// over the NUL and on past the end of the text.  A lone FE or FF ends the
// text early instead.  Neither byte occurs in UTF-8, so no document that
// loads as intended holds one; a text with either byte is not handed to the
// library at all.  Nothing here calls Lua.
#ifndef PBL_ENTRY_SAFE_TEXT_H
#define PBL_ENTRY_SAFE_TEXT_H

// Whether the NUL-terminated text can go to mxmlLoadString: false for null
// and for any text holding the byte FE or FF.
bool is_safe_to_load(const char *text);

// Whether a text written into a document comes back as it went in: safe to
// load, valid UTF-8 without control characters other than tab, newline and
// carriage return (the library saves those but refuses to load them again),
// and without U+FEFF, which the library drops wherever it stands.
bool is_kept_whole(const char *text);

#endif
