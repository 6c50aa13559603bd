// The built-in tables of the Thai orthography-to-phone converter: the 229
// spelling rules, the letter names and the consonants' initials and finals.
// Thai letters are Windows-874 bytes.
#include "frontend/wordparsers/wp_thai.h"

// Constant data with three accessors: consonants are found by direct index, letter names by a
// scan, and whole spellings are described by these rules. Each rule pairs a pattern with its phone
// string and a mark, 'Y' in rows 136, 142, 148 and 161. Some ASCII letters of a pattern recur in
// the phone string: row 51, XT before 0xD2, gives Xaa. A literal is split where a hex escape would
// swallow the next letter, as D after \xd2 in row 14. The array is sized by KX_THAI_RULES, so a
// removed row leaves a zero-filled entry at the end.
const ThaiSpellRule tts_kx_psrules[KX_THAI_RULES] = {
    {"XgL\xecY", "XuuY", 'N'},  // 0
    {"X\xd2L\xecY", "XaaY", 'N'},  // 1
    {"X\xcdL\xecY", "X@@Y", 'N'},  // 2
    {"\xca\xd1\xca\xd8", "sat+'su", 'N'},  // 3
    {"\xca\xcb\xd1", "sa+'hat", 'N'},  // 4
    {"\xc4\xa1", "rqqk", 'N'},  // 5
    {"\xc4Y", "riY", 'N'},  // 6
    {"\xa8\xd1\xb5\xd8", "cat+'tu", 'N'},  // 7
    {"\xa1\xe7", "k@@", 'N'},  // 8
    {"\xb9\xc2", "na+'ja", 'N'},  // 9
    {"G\xc7", "Ga+'wa", 'N'},  // 10
    {"K\xcb", "Ka+'ha", 'N'},  // 11
    {"X\xc4Y", "XriY", 'N'},  // 12
    {"X\xc4", "Xri", 'N'},  // 13
    {"XXT\xd2" "D\xc3", "Xa+'XaaD", 'N'},  // 14
    {"XXT\xd2Y", "Xa+'XaaY", 'N'},  // 15
    {"XXT\xd2", "Xa+'Xaa", 'N'},  // 16
    {"XXT\xd0", "Xa+'Xa", 'N'},  // 17
    {"XET\xcdU", "Xa+'E@@U", 'N'},  // 18
    {"XXT\xcd", "Xa+'X@@", 'N'},  // 19
    {"XBT\xc7U", "Xa+'BuuaU", 'N'},  // 20
    {"XJTO", "Xa+'JoO", 'N'},  // 21
    {"XXTh", "Xa+'Xam", 'N'},  // 22
    {"XEi\xcdU", "Xa+'E@U", 'N'},  // 23
    {"XBi\xc7U", "Xa+'BuaU", 'N'},  // 24
    {"XXgTZ", "Xa+'XuuZ", 'N'},  // 25
    {"XXgT", "Xa+'Xuu", 'N'},  // 26
    {"XXgD\xc3", "Xa+'XuuD", 'N'},  // 27
    {"XXf\xb7\xb8", "Xa+'Xut", 'N'},  // 28
    {"XXfTZ", "Xa+'XuZ", 'N'},  // 29
    {"XXfT", "Xa+'Xu", 'N'},  // 30
    {"XXfS\xb0", "Xa+'XuS", 'N'},  // 31
    {"XXfD\xc3", "Xa+'XuD", 'N'},  // 32
    {"XXeT\xcd", "Xa+'Xvv", 'N'},  // 33
    {"XXeTY", "Xa+'XvvY", 'N'},  // 34
    {"XXdTY", "Xa+'XvY", 'N'},  // 35
    {"XXdT", "Xa+'Xv", 'N'},  // 36
    {"XXcTW", "Xa+'XiiW", 'N'},  // 37
    {"XXcT", "Xa+'Xii", 'N'},  // 38
    {"XXbTW", "Xa+'XiW", 'N'},  // 39
    {"XXbT", "Xa+'Xi", 'N'},  // 40
    {"XXbS\xb0", "Xa+'XiS", 'N'},  // 41
    {"XXbD\xc3", "Xa+'XiD", 'N'},  // 42
    {"XBaT\xc7\xd0", "Xa+'Bua", 'N'},  // 43
    {"XBaT\xc7", "Xa+'Buua", 'N'},  // 44
    {"XXaTZ", "Xa+'XaZ", 'N'},  // 45
    {"XXaD\xc3", "Xa+'XaD", 'N'},  // 46
    {"Q\xd2\xb5\xd4", "Qaat", 'N'},  // 47
    {"XT\xd2Y", "XaaY", 'N'},  // 48
    {"X\xd2" "D\xc3", "XaaD", 'N'},  // 49
    {"X\xd2\xc3" "F", "XaaF", 'N'},  // 50
    {"XT\xd2", "Xaa", 'N'},  // 51
    {"XT\xd0", "Xa", 'N'},  // 52
    {"XT\xcdU", "X@@U", 'N'},  // 53
    {"XT\xcd", "X@@", 'N'},  // 54
    {"XT\xc7Z", "XuuaZ", 'N'},  // 55
    {"XTO", "XoO", 'N'},  // 56
    {"XTh", "Xam", 'N'},  // 57
    {"Xjf", "!", 'N'},  // 58
    {"Xjb", "!", 'N'},  // 59
    {"Xj", "!", 'N'},  // 60
    {"Xi\xcdU", "X@U", 'N'},  // 61
    {"Xi\xc7U", "XuaU", 'N'},  // 62
    {"XgTZ", "XuuZ", 'N'},  // 63
    {"XgT", "Xuu", 'N'},  // 64
    {"XgD\xc3", "XuuD", 'N'},  // 65
    {"Xf\xb7\xb8", "Xut", 'N'},  // 66
    {"XfTZ", "XuZ", 'N'},  // 67
    {"XfT", "Xu", 'N'},  // 68
    {"XfS\xb0", "XuS", 'N'},  // 69
    {"Xfj", "!", 'N'},  // 70
    {"XfD\xc3", "XuD", 'N'},  // 71
    {"XeT\xcd", "Xvv", 'N'},  // 72
    {"XeTY", "XvvY", 'N'},  // 73
    {"XdTY", "XvY", 'N'},  // 74
    {"XdT", "Xv", 'N'},  // 75
    {"XcTW", "XiiW", 'N'},  // 76
    {"XcT", "Xii", 'N'},  // 77
    {"XbTW", "XiW", 'N'},  // 78
    {"XbT", "Xi", 'N'},  // 79
    {"XbS\xb0", "XiS", 'N'},  // 80
    {"Xbj", "!", 'N'},  // 81
    {"XbD\xc3", "XiD", 'N'},  // 82
    {"XA\xc3\xc3\xc1", "Xa+'Aam", 'N'},  // 83
    {"XA\xc3\xc3", "Xa+'Aan", 'N'},  // 84
    {"XA\xc3", "Xa+'A@@n", 'N'},  // 85
    {"Xa\xb5\xd4", "Xat", 'N'},  // 86
    {"Xa\xb0\xd4", "Xat", 'N'},  // 87
    {"XaT\xc7\xd0", "Xua", 'N'},  // 88
    {"XaT\xc7", "Xuua", 'N'},  // 89
    {"XaTZ", "XaZ", 'N'},  // 90
    {"XaD\xc3", "XaD", 'N'},  // 91
    {"X\xe4XT", "Xa+'Xaj", 'N'},  // 92
    {"X\xe2XTY", "Xa+'XooY", 'N'},  // 93
    {"X\xe2XT", "Xa+'Xoo", 'N'},  // 94
    {"X\xe1XTW", "Xa+'XxxW", 'N'},  // 95
    {"X\xe1XT", "Xa+'Xxx", 'N'},  // 96
    {"X\xe0XT\xc2", "Xa+'Xqqj", 'N'},  // 97
    {"X\xe0XTW", "Xa+'XeeW", 'N'},  // 98
    {"X\xe0XT", "Xa+'Xee", 'N'},  // 99
    {"PjY", "!Y", 'N'},  // 100
    {"NMj", "!", 'N'},  // 101
    {"CRT\xd2Y", "CRaaY", 'N'},  // 102
    {"CRT\xd2", "CRaa", 'N'},  // 103
    {"CRT\xd0", "CRa", 'N'},  // 104
    {"CLT\xcdU", "CL@@U", 'N'},  // 105
    {"CLT\xcd", "CL@@", 'N'},  // 106
    {"CRTh", "CRam", 'N'},  // 107
    {"CLi\xcdU", "CL@U", 'N'},  // 108
    {"CLi\xc7U", "CLuaU", 'N'},  // 109
    {"CLgTZ", "CLuuZ", 'N'},  // 110
    {"CLgT", "CLuu", 'N'},  // 111
    {"CLfTZ", "CLuZ", 'N'},  // 112
    {"CLfT", "CLu", 'N'},  // 113
    {"CReT\xcd", "CRvv", 'N'},  // 114
    {"CReTY", "CRvvY", 'N'},  // 115
    {"CRdTY", "CRvY", 'N'},  // 116
    {"CRdT", "CRv", 'N'},  // 117
    {"CRcTW", "CRiiW", 'N'},  // 118
    {"CRcT", "CRii", 'N'},  // 119
    {"CRbTW", "CRiW", 'N'},  // 120
    {"CRbT", "CRi", 'N'},  // 121
    {"CRaTU", "CRaU", 'N'},  // 122
    {"CLT\xc7U", "CLuuaU", 'N'},  // 123
    {"CLTO", "CLoO", 'N'},  // 124
    {"CLaT\xc7\xd0", "CLua", 'N'},  // 125
    {"CLaT\xc7", "CLuua", 'N'},  // 126
    {"A\xc3\xc3Y", "AaY", 'N'},  // 127
    {"A\xc3\xc3", "Aan", 'N'},  // 128
    {"A\xc3", "A@@n", 'N'},  // 129
    {"\xe4\xcbXT", "ha+'Xaj", 'N'},  // 130
    {"\xe4HXTY", "Ha+'XaY", 'N'},  // 131
    {"\xe4HXT", "Ha+'Xaj", 'N'},  // 132
    {"\xe4XT", "Xaj", 'N'},  // 133
    {"\xe3\xcbXT", "ha+'Xaj", 'N'},  // 134
    {"\xe3HXTY", "Ha+'XaY", 'N'},  // 135
    {"\xe3HXT", "Ha+'Xaj", 'Y'},  // 136
    {"\xe3HTY", "HaY", 'N'},  // 137
    {"\xe3XT", "Xaj", 'N'},  // 138
    {"\xe2XXT\xd0", "Xa+'Xo", 'N'},  // 139
    {"\xe2XXTY", "Xa+'XooY", 'N'},  // 140
    {"\xe2XTY", "XooY", 'N'},  // 141
    {"\xe2HXT", "Ha+'Xoo", 'Y'},  // 142
    {"\xe2XT\xd0", "Xo", 'N'},  // 143
    {"\xe2XT", "Xoo", 'N'},  // 144
    {"\xe1XXT\xd0", "Xa+'Xx", 'N'},  // 145
    {"\xe1XXTW", "Xa+'XxxW", 'N'},  // 146
    {"\xe1\xcbXT", "ha+'Xxx", 'N'},  // 147
    {"\xe1HXT", "Ha+'Xxx", 'Y'},  // 148
    {"\xe1XXiW", "Xa+'XxW", 'N'},  // 149
    {"\xe1XT\xd0", "Xx", 'N'},  // 150
    {"\xe1XTW", "XxxW", 'N'},  // 151
    {"\xe1XT", "Xxx", 'N'},  // 152
    {"\xe1XiW", "XxW", 'N'},  // 153
    {"\xe0XXT\xd2\xd0", "Xa+'X@", 'N'},  // 154
    {"\xe0X\xc1T\xd2", "Xa+'maw", 'N'},  // 155
    {"\xe0XXT\xd0", "Xa+'Xe", 'N'},  // 156
    {"\xe0XXT\xcd\xd0", "Xa+'Xq", 'N'},  // 157
    {"\xe0XET\xc2", "Xa+'Eqqj", 'N'},  // 158
    {"\xe0XXTW", "Xa+'XeeW", 'N'},  // 159
    {"\xe0\xcbXT", "ha+'Xee", 'N'},  // 160
    {"\xe0HXT", "Ha+'Xee", 'Y'},  // 161
    {"\xe0XXS\xb0", "Xa+'XeeS", 'N'},  // 162
    {"\xe0XJi\xcdY", "Xa+'JqY", 'N'},  // 163
    {"\xe0XXiY", "Xa+'XeY", 'N'},  // 164
    {"\xe0XXeT\xcd\xd0", "Xa+'Xva", 'N'},  // 165
    {"\xe0XXeT\xcdY", "Xa+'XvvaY", 'N'},  // 166
    {"\xe0XXeT\xcd", "Xa+'Xvva", 'N'},  // 167
    {"\xe0XXei\xcdY", "Xa+'XvaY", 'N'},  // 168
    {"\xe0XXD\xc3", "Xa+'XeeD", 'N'},  // 169
    {"\xe0XXcT\xc2\xd0", "Xa+'Xia", 'N'},  // 170
    {"\xe0XXcT\xc2W", "Xa+'XiiaW", 'N'},  // 171
    {"\xe0XXcT\xc2", "Xa+'Xiia", 'N'},  // 172
    {"\xe0XXci\xc2W", "Xa+'XiaW", 'N'},  // 173
    {"\xe0XXbTY", "Xa+'XqqY", 'N'},  // 174
    {"\xe0XT\xd2\xd0", "X@", 'N'},  // 175
    {"\xe0XT\xd2", "Xaw", 'N'},  // 176
    {"\xe0XT\xd0", "Xe", 'N'},  // 177
    {"\xe0XT\xcd\xd0", "Xq", 'N'},  // 178
    {"\xe0XT\xcdY", "XqqY", 'N'},  // 179
    {"\xe0XT\xcd", "Xqq", 'N'},  // 180
    {"\xe0XT\xc2", "Xqqj", 'N'},  // 181
    {"\xe0XTW", "XeeW", 'N'},  // 182
    {"\xe0XT", "Xee", 'N'},  // 183
    {"\xe0XS\xb0", "XeeS", 'N'},  // 184
    {"\xe0Xi\xcdY", "XqY", 'N'},  // 185
    {"\xe0XiY", "XeY", 'N'},  // 186
    {"\xe0XiD\xc3", "XeD", 'N'},  // 187
    {"\xe0XeT\xcd\xd0", "Xva", 'N'},  // 188
    {"\xe0XeT\xcdY", "XvvaY", 'N'},  // 189
    {"\xe0XeT\xcd", "Xvva", 'N'},  // 190
    {"\xe0Xei\xcdY", "XvaY", 'N'},  // 191
    {"\xe0XD\xc3", "XeeD", 'N'},  // 192
    {"\xe0XcT\xc2\xd0", "Xia", 'N'},  // 193
    {"\xe0XcT\xc2W", "XiiaW", 'N'},  // 194
    {"\xe0XcT\xc2", "Xiia", 'N'},  // 195
    {"\xe0Xci\xc2W", "XiaW", 'N'},  // 196
    {"\xe0XbTY", "XqqY", 'N'},  // 197
    {"\xe4" "CRT", "CRaj", 'N'},  // 198
    {"\xe3" "CRT", "CRaj", 'N'},  // 199
    {"\xe2" "CRT\xd0", "CRo", 'N'},  // 200
    {"\xe2" "CRTZ", "CRooZ", 'N'},  // 201
    {"\xe2" "CRT", "CRoo", 'N'},  // 202
    {"\xe2" "CRiZ", "CRoZ", 'N'},  // 203
    {"\xe1" "CRT\xd0", "CRx", 'N'},  // 204
    {"\xe1" "CRTW", "CRxxW", 'N'},  // 205
    {"\xe1" "CRT", "CRxx", 'N'},  // 206
    {"\xe1" "CRiW", "CRxW", 'N'},  // 207
    {"\xe0" "CLT\xd2\xd0", "CL@", 'N'},  // 208
    {"\xe0" "CLT\xd2", "CLaw", 'N'},  // 209
    {"\xe0" "CRT\xd0", "CRe", 'N'},  // 210
    {"\xe0" "CRT\xcd\xd0", "CRq", 'N'},  // 211
    {"\xe0" "CRT\xcdY", "CRqqY", 'N'},  // 212
    {"\xe0" "CRT\xcd", "CRqq", 'N'},  // 213
    {"\xe0" "CRT\xc2", "CRqqj", 'N'},  // 214
    {"\xe0" "CRTW", "CReeW", 'N'},  // 215
    {"\xe0" "CRT", "CRee", 'N'},  // 216
    {"\xe0" "CRi\xcdY", "CRqY", 'N'},  // 217
    {"\xe0" "CRiY", "CReY", 'N'},  // 218
    {"\xe0" "CReT\xcd\xd0", "CRva", 'N'},  // 219
    {"\xe0" "CReT\xcdY", "CRvvaY", 'N'},  // 220
    {"\xe0" "CReT\xcd", "CRvva", 'N'},  // 221
    {"\xe0" "CRei\xcdY", "CRvaY", 'N'},  // 222
    {"\xe0" "CRcT\xc2\xd0", "CRia", 'N'},  // 223
    {"\xe0" "CRcT\xc2W", "CRiiaW", 'N'},  // 224
    {"\xe0" "CRcT\xc2", "CRiia", 'N'},  // 225
    {"\xe0" "CRbTY", "CRqqY", 'N'},  // 226
    {"\xe0X\xd4L\xecY", "XqqY", 'N'},  // 227
    {"\xe0X\xcdL\xecY", "XqqY", 'N'},  // 228
};

// Rows ascend by byte but leave out 0xDB to 0xDE, so a row's index does not give its byte and the
// table has to be searched. For 0xA1 to 0xCE the reading begins, after the star, with the same
// initial that kConsonants holds for the letter, as in 0xA7 with ng in both; a change to one table
// should be carried into the other. KX_THAI_LETTER_NAMES has to equal the number of rows: a larger
// value adds zero-filled entries, and a lookup of byte 0 would then match one of them.
const ThaiLetterName tts_kx_pchar_dct[KX_THAI_LETTER_NAMES] = {
    {0xa1, "*k@@0"},
    {0xa2, "*kh@@4"},
    {0xa3, "*kh@@4"},
    {0xa4, "*kh@@0"},
    {0xa5, "*kh@@0"},
    {0xa6, "*kh@@0"},
    {0xa7, "*ng@@0"},
    {0xa8, "*c@@0"},
    {0xa9, "*ch@@4"},
    {0xaa, "*ch@@0"},
    {0xab, "*s@@0"},
    {0xac, "*ch@@0"},
    {0xad, "*j@@0"},
    {0xae, "*d@@0"},
    {0xaf, "*t@@0"},
    {0xb0, "*th@@4"},
    {0xb1, "*th@@0"},
    {0xb2, "*th@@0"},
    {0xb3, "*n@@0"},
    {0xb4, "*d@@0"},
    {0xb5, "*t@@0"},
    {0xb6, "*th@@4"},
    {0xb7, "*th@@0"},
    {0xb8, "*th@@0"},
    {0xb9, "*n@@0"},
    {0xba, "*b@@0"},
    {0xbb, "*p@@0"},
    {0xbc, "*ph@@4"},
    {0xbd, "*f@@4"},
    {0xbe, "*ph@@0"},
    {0xbf, "*f@@0"},
    {0xc0, "*ph@@0"},
    {0xc1, "*m@@0"},
    {0xc2, "*j@@0"},
    {0xc3, "*r@@0"},
    {0xc4, "*rv3"},
    {0xc5, "*l@@0"},
    {0xc6, "*lv3"},
    {0xc7, "*w@@0"},
    {0xc8, "*s@@4"},
    {0xc9, "*s@@4"},
    {0xca, "*s@@4"},
    {0xcb, "*h@@4"},
    {0xcc, "*l@@0"},
    {0xcd, "*#@@0"},
    {0xce, "*h@@0"},
    {0xcf, "*pra*jaan0*n@@j3"},
    {0xd0, "*sa1*ra1*#a1"},
    {0xd1, "*maaj3*han4*#aa0*kaat1"},
    {0xd2, "*sa1*ra1*#aa0"},
    {0xd3, "*sa1*ra1*#am0"},
    {0xd4, "*sa1*ra1*#i1"},
    {0xd5, "*sa1*ra1*#ii0"},
    {0xd6, "*sa1*ra1*#v1"},
    {0xd7, "*sa1*ra1*#vv0"},
    {0xd8, "*sa1*ra1*#u1"},
    {0xd9, "*sa1*ra1*#uu0"},
    {0xda, "*pin0*thu3"},
    {0xdf, "*baat1"},
    {0xe0, "*sa1*ra1*#ee0"},
    {0xe1, "*sa1*ra1*#xx0"},
    {0xe2, "*sa1*ra1*#oo0"},
    {0xe3, "*maaj3*muuan4"},
    {0xe4, "*maaj3*ma3*laaj0"},
    {0xe5, "*laak2*khang2*jaaw0"},
    {0xe6, "*maaj3*ja3*mok3"},
    {0xe7, "*maaj3*taj1*kuu3"},
    {0xe8, "*#eek1"},
    {0xe9, "*thoo0"},
    {0xea, "*trii0"},
    {0xeb, "*cat1*ta1*waa0"},
    {0xec, "*kaa0*ran0"},
    {0xed, "*ni3kha1*hit1"},
    {0xee, "*jaa0*mak3*kaan0"},
    {0xef, "*f@@ng0*man0"},
    {0xf0, "*suun4"},
    {0xf1, "*nvng1"},
    {0xf2, "*s@@ng4"},
    {0xf3, "*saam4"},
    {0xf4, "*sii1"},
    {0xf5, "*haa2"},
    {0xf6, "*hok1"},
    {0xf7, "*cet1"},
    {0xf8, "*pxxt1"},
    {0xf9, "*kaaw2"},
    {0xfa, "*#ang0*khan2*khu2"},
    {0xfb, "*khoo0*mut3"},
};

namespace {

// The phones of one consonant by its place in the syllable, since the same letter can sound
// different before and after the vowel: 0xA8 is c at the start and t at the end, 0xC3 is r and
// then n. The table below holds no byte values, so a row's position is what ties it to its letter:
// row 0 is 0xA1 and row 45 is 0xCE. Rows must not be sorted, dropped or inserted, or the letters
// after the change would take their neighbours' phones.
struct Consonant {
  // In the table no initial is empty, but eleven finals are, for letters that are given no closing
  // phone, such as 0xCB and 0xCD. Those are written as empty strings and not left out, because a
  // member without an initializer would become a null pointer, and the accessors hand the pointer
  // on as it is.
  const char *initial, *final;
};

// 0xA1 .. 0xCE.
const Consonant kConsonants[0xCE - 0xA1 + 1] = {
    {"k", "k"},  // ก
    {"kh", "k"},  // ข
    {"kh", ""},  // ฃ
    {"kh", "k"},  // ค
    {"kh", ""},  // ฅ
    {"kh", "k"},  // ฆ
    {"ng", "ng"},  // ง
    {"c", "t"},  // จ
    {"ch", ""},  // ฉ
    {"ch", "t"},  // ช
    {"s", "t"},  // ซ
    {"ch", ""},  // ฌ
    {"j", "n"},  // ญ
    {"d", "t"},  // ฎ
    {"t", "t"},  // ฏ
    {"th", "t"},  // ฐ
    {"th", "t"},  // ฑ
    {"th", "t"},  // ฒ
    {"n", "n"},  // ณ
    {"d", "t"},  // ด
    {"t", "t"},  // ต
    {"th", "t"},  // ถ
    {"th", "t"},  // ท
    {"th", "t"},  // ธ
    {"n", "n"},  // น
    {"b", "p"},  // บ
    {"p", "p"},  // ป
    {"ph", ""},  // ผ
    {"f", ""},  // ฝ
    {"ph", "p"},  // พ
    {"f", "p"},  // ฟ
    {"ph", "p"},  // ภ
    {"m", "m"},  // ม
    {"j", "j"},  // ย
    {"r", "n"},  // ร
    {"r", ""},  // ฤ
    {"l", "n"},  // ล
    {"l", ""},  // ฦ
    {"w", "w"},  // ว
    {"s", "t"},  // ศ
    {"s", "t"},  // ษ
    {"s", "t"},  // ส
    {"h", ""},  // ห
    {"l", "n"},  // ฬ
    {"#", ""},  // อ
    {"h", ""},  // ฮ
};

}  // namespace

// The range test has to come before the subtraction, as an ASCII byte, a vowel sign or a tone mark
// would index outside the table. For 0xA7 the index is 0xA7 - 0xA1 = 6, which gives ng. Since each
// row has an initial, an empty result means that the byte is not a consonant. The string is a
// literal, so the caller must not free or change it.
const char *tts_kx_thai_Initial(uint8_t c) { return c >= 0xA1 && c <= 0xCE ? kConsonants[c - 0xA1].initial : ""; }
// Here an empty result has two meanings: the byte lies outside 0xA1 to 0xCE, or it is a consonant
// without a final. A caller that must tell them apart can ask tts_kx_thai_Initial, which is empty
// only in the first case. For 0xC5 the index is 36 and the final n, although its initial is l.
const char *tts_kx_thai_Final(uint8_t c) { return c >= 0xA1 && c <= 0xCE ? kConsonants[c - 0xA1].final : ""; }

// Takes any byte, not just a consonant: vowel signs, tone marks and Thai digits have rows too, so
// 0xF1 gives *nvng1. The result points to constant data and needs no freeing.
const char *tts_kx_thai_LetterName(uint8_t c) {
  // A plain scan over at most the whole table, which ends at the first row with the byte. A second
  // row for the same byte would never be reached.
  for (const ThaiLetterName &n : tts_kx_pchar_dct)
    if (n.character == c) return n.reading;
  // Reached for ASCII and for bytes in the table's gaps, such as 0xDB. An empty string, not null,
  // lets the caller use the result as text without a test.
  return "";
}

// There are no built-in morphemes, so the pointer is null and the count below is 0. ObjOpen copies
// both into the object and Init passes them to the converter, which means that a list put here
// takes effect without further changes in those two functions.
const ThaiMorpheme *const tts_kx_pMorp_Dct = nullptr;
// Has to change together with the pointer above: a count over 0 beside a null pointer would
// announce entries that do not exist.
const TAMR_U32 tts_kx_cMorp_Dct = 0;
