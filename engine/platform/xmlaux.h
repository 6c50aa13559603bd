// XML escaping helpers used when the engine writes XML-like text.
#ifndef KX_PLATFORM_XMLAUX_H
#define KX_PLATFORM_XMLAUX_H

// Escapes, in this order: '"' "&quot;", '\'' "&apos;", '<' "&lt;",
// '>' "&gt;", '&' "&amp;", 0x1B "\ESC\".

// Bytes that escaping adds to the first `length` bytes of `text` (stopping
// at a NUL); 0 for a null or empty text.
unsigned long tts_kx_xmlaux_calculateExtraEscapeBytes(const char *text, unsigned long length);
// Copies the first `length` bytes of `text` (stopping at a NUL) into `out`
// with every special character escaped, and terminates `out`; `out` holds
// length + extra bytes + 1.
void tts_kx_xmlaux_escape(char *out, const char *text, unsigned long length);
// Replaces every escape of the table by its character, in place; other '&'
// sequences stay as they are.
void tts_kx_xmlaux_unescape(char *text);
// The same for "\ESC\" alone.
void tts_kx_xmlaux_unescapeESC(char *text);

#endif
