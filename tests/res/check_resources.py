#!/usr/bin/env python3
"""Checks the plugin's resource script.

    check_resources.py --rc res/zamkowiec.rc --windres W [--windres W2 ...]
                       --iconv ICONV --generator res/make_images.py
                       --images res/images

- Every Polish text of the script, converted from Windows-1250 with iconv,
  reads as its readable form below, and the script has no other non-ASCII
  bytes.
- Each windres compiles the script. The compiled resources are exactly the
  dialogs 9000 and 9015, the icons 9010, 9013, 9016 and the bitmap 9014, all
  Polish; the dialog templates hold the style, font, size and the controls in
  tab order (identifier, class, text, position, size, style) given below, and
  their texts arrive in UTF-16 as the readable forms.
- The icons are 16 x 16 with 16 colours and an AND mask, the bitmap 184 x 67
  with 256 colours, and the committed pictures are what make_images.py draws.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

# --- Windows constants ------------------------------------------------------

WS_POPUP = 0x80000000
WS_CHILD = 0x40000000
WS_VISIBLE = 0x10000000
WS_DISABLED = 0x08000000
WS_CAPTION = 0x00C00000
WS_BORDER = 0x00800000
WS_VSCROLL = 0x00200000
WS_SYSMENU = 0x00080000
WS_GROUP = 0x00020000
WS_TABSTOP = 0x00010000
WS_EX_TRANSPARENT = 0x00000020
DS_SETFONT = 0x40
DS_FIXEDSYS = 0x8
DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS
DS_MODALFRAME = 0x80
EASTEUROPE_CHARSET = 238
FW_NORMAL = 400

BS_PUSHBUTTON = 0x0
BS_AUTOCHECKBOX = 0x3
BS_GROUPBOX = 0x7
BS_LEFT = 0x100
BS_MULTILINE = 0x2000
BS_FLAT = 0x8000
ES_UPPERCASE = 0x8
ES_AUTOHSCROLL = 0x80
ES_READONLY = 0x800
SS_LEFT = 0x0
SS_ICON = 0x3
SS_LEFTNOWORDWRAP = 0xC
SS_BITMAP = 0xE
CBS_DROPDOWNLIST = 0x3
CBS_SORT = 0x100

BUTTON, EDIT, STATIC, COMBOBOX = 0x80, 0x81, 0x82, 0x85  # class ordinals

RT_ICON, RT_BITMAP, RT_DIALOG, RT_GROUP_ICON = 3, 2, 5, 14
LANG_POLISH = 0x0415

CHILD = WS_CHILD | WS_VISIBLE


class Ordinal(int):
    """A resource named by number in a template (a picture's icon or bitmap)."""


# --- What the dialogs must be -------------------------------------------------
# (id, class, text, (x, y, w, h), style, extended style), in tab order.
# -1 marks a control without identifier (stored as 0xFFFF).

def push_button(id_, text, rect, extra=0):
    return (id_, BUTTON, text, rect, CHILD | BS_PUSHBUTTON | WS_TABSTOP | extra, 0)


def check_box(id_, text, rect, extra=0):
    return (id_, BUTTON, text, rect, CHILD | BS_AUTOCHECKBOX | WS_TABSTOP | extra, 0)


def group_box(text, rect, extra=0):
    return (-1, BUTTON, text, rect, CHILD | BS_GROUPBOX | extra, 0)


def static_text(text, rect, kind=SS_LEFT):
    return (-1, STATIC, text, rect, CHILD | WS_GROUP | kind, 0)


def picture(id_, kind, resource, rect):
    return (id_, STATIC, Ordinal(resource), rect, CHILD | kind, 0)


def edit(id_, rect, style, exstyle=0):
    return (id_, EDIT, "", rect, CHILD | style, exstyle)


FINGERPRINT_FIELD = ES_UPPERCASE | ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP

SETTINGS_DIALOG = {
    "id": 9000,
    "style": WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SHELLFONT,
    "rect": (0, 0, 327, 260),
    "caption": "Zamkowiec 0.4.14 beta - niekompatybilna z wersjami <0.4",
    "font": (8, FW_NORMAL, 0, EASTEUROPE_CHARSET, "MS Shell Dlg"),
    "controls": [
        check_box(9008, "Wtyczka aktywna", (7, 2, 80, 13), BS_MULTILINE),
        push_button(1, "&OK", (294, 2, 26, 14)),
        push_button(9010, "O pluginie", (255, 2, 38, 14), BS_FLAT),
        edit(9013, (82, 208, 220, 12), FINGERPRINT_FIELD, WS_EX_TRANSPARENT),
        static_text("Aby rozmówca mógł DO NAS szyfrować, wysyłamy NASZ klucz publiczyny (opcja z "
                    "menu kontekstowego wywoływanego prawym klawiszem myszy w OKNIE ROZMOWY z daną "
                    "osobą)\nAbyśmy mogli szyfrować do rozmówcy, musi on zrobić to samo.",
                    (13, 30, 299, 24)),
        group_box("Szybki kurs kryptografi kluczem publicznym dla niewtajemniczonych:",
                  (7, 19, 313, 41), BS_LEFT),
        group_box("Legenda - symbole w oknie rozmowy z daną osobą oznaczają:", (7, 64, 299, 106)),
        picture(9021, SS_ICON, 9010, (13, 100, 20, 20)),
        picture(9022, SS_ICON, 9013, (14, 75, 20, 20)),
        static_text("Wiadomości DO rozmówcy będa szyfrowane\n"
                    "(musimy posiadac klucz publiczny tej osoby)", (43, 75, 144, 20),
                    SS_LEFTNOWORDWRAP),
        static_text("Wiadomości DO rozmówcy nie będa szyfrowane\n"
                    "(mimo posiadania klucza publicznego tej osoby)", (43, 101, 156, 19)),
        static_text("Taki tekst zostanie dodany gdy wiadmość do nas nie była szyfrowana, ale tylko "
                    "w przypadku gdy nasze wiadomości do tej osoby są szyfrowane.",
                    (70, 147, 231, 19)),
        static_text("Wtyczka jest nieaktywna lub nie posiadmy klucza publicznego danej osoby i tym "
                    "samym nie możemy do niej szyfrować.", (43, 126, 204, 18)),
        (9014, COMBOBOX, "", (12, 206, 68, 61),
         CHILD | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP, 0),
        static_text("Fingerprint klucza publicznego (MD5) , pozwala sprawdzić czy klucze publiczne "
                    "nie zostały podmienione w czasie wysyłania.", (12, 189, 196, 16)),
        static_text("Własny fingerprint:", (12, 220, 65, 11)),
        edit(9015, (82, 220, 220, 12), FINGERPRINT_FIELD),
        edit(9016, (12, 150, 55, 12), WS_BORDER | ES_AUTOHSCROLL),
        picture(9020, SS_ICON, 9016, (14, 123, 20, 20)),
        check_box(9023, "Ochrona przed atakami aktywnymi (gdy dane w połączeniu są na bieżąco "
                  "podmieniane)", (12, 172, 302, 10)),
        edit(9024, (12, 235, 55, 12), WS_BORDER | ES_AUTOHSCROLL | WS_DISABLED),
        static_text("(Bedzie w nastepnej wersji) Taki tekst zostanie dodany do wiadomości gdy nie "
                    "posiadamy klucze publicznego nadawcy i tym samym nie możemy sprawdzić "
                    "autentyczności", (70, 234, 245, 16)),
        group_box("", (7, 183, 313, 71)),
        push_button(9025, "Więcej o atakach aktywnych...", (210, 190, 107, 14), BS_FLAT),
    ],
}

ABOUT_DIALOG = {
    "id": 9015,
    "style": WS_POPUP | WS_BORDER | DS_SHELLFONT,
    "rect": (0, 0, 121, 89),
    "caption": "",
    "font": (8, FW_NORMAL, 0, EASTEUROPE_CHARSET, "MS Shell Dlg"),
    "controls": [
        push_button(1, "OK", (97, 45, 24, 14), BS_FLAT),
        picture(-1, SS_BITMAP, 9014, (0, 0, 128, 41)),
        static_text("Zamkowiec 0.4.14 \nzamkowiec.example.org", (2, 43, 88, 17)),
        static_text("Autorzy: zespół Zamkowca\nSzyfrowanie: biblioteka OpenSSL\n"
                    "Podziękowania dla testerów", (2, 64, 112, 25)),
    ],
}

DIALOGS = [SETTINGS_DIALOG, ABOUT_DIALOG]
ICONS = {9010: "padlock-crossed.ico", 9013: "padlock.ico", 9016: "envelope.ico"}
BITMAPS = {9014: "about.bmp"}


def readable_texts(dialog):
    """The quoted texts of a dialog in script order: caption, font, controls.
    Edit fields, combo boxes and pictures have none."""
    texts = [dialog["caption"]] if dialog["caption"] else []
    texts.append(dialog["font"][-1])
    texts += [c[2] for c in dialog["controls"]
              if c[1] not in (EDIT, COMBOBOX) and not isinstance(c[2], Ordinal)]
    return texts


# --- Reading the script -------------------------------------------------------

LITERAL = re.compile(rb'"((?:[^"\n]|"")*)"')


def dialog_blocks(script):
    """The raw bytes of each DIALOG statement, from its header to its END."""
    return re.findall(rb"^\w+\s+DIALOGEX\b.*?^END\b", script, re.M | re.S)


def unescape(text):
    return text.replace('""', '"').replace("\\n", "\n").replace("\\\\", "\\")


def iconv_cp1250(iconv, data):
    result = subprocess.run([iconv, "-f", "CP1250", "-t", "UTF-8"], input=data,
                            capture_output=True, check=False)
    if result.returncode != 0:
        raise AssertionError("iconv failed: " + result.stderr.decode(errors="replace"))
    return result.stdout.decode("utf-8")


# --- Reading compiled resources ---------------------------------------------------

class Reader:
    def __init__(self, data, at=0):
        self.data = data
        self.at = at

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def align(self, n=4):
        self.at = (self.at + n - 1) & ~(n - 1)

    def string(self):
        end = self.at
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        text = self.data[self.at:end].decode("utf-16-le")
        self.at = end + 2
        return text

    def name_or_ordinal(self):
        first = struct.unpack_from("<H", self.data, self.at)[0]
        if first == 0xFFFF:
            self.at += 2
            return Ordinal(self.take("H"))
        return self.string()


def read_res(data):
    """{(type, name): (language, bytes)} of a .res file."""
    entries = {}
    r = Reader(data)
    while r.at < len(data):
        start = r.at
        size, header_size = r.take("II")
        kind = r.name_or_ordinal()
        name = r.name_or_ordinal()
        r.align()
        _version, _flags, language = r.take("IHH")
        r.at = start + header_size
        body = data[r.at:r.at + size]
        r.at += size
        r.align()
        if size == 0 and kind == 0:
            continue  # the empty entry that opens every .res file
        if (kind, name) in entries:
            raise AssertionError("resource %r %r twice" % (kind, name))
        entries[(kind, name)] = (language, body)
    return entries


def read_dialog(data):
    """An extended dialog template (DLGTEMPLATEEX, DIALOGEX)."""
    r = Reader(data)
    version, signature = r.take("HH")
    if (version, signature) != (1, 0xFFFF):
        raise AssertionError("not an extended dialog template")
    _help, exstyle, style, count, x, y, w, h = r.take("IIIHhhhh")
    menu = r.name_or_ordinal()
    window_class = r.name_or_ordinal()
    caption = r.string()
    font = None
    if style & DS_SETFONT:
        points, weight, italic, charset = r.take("HHBB")
        font = (points, weight, italic, charset, r.string())
    controls = []
    for _ in range(count):
        r.align()
        _help, c_exstyle, c_style, cx, cy, cw, ch, c_id = r.take("IIIhhhhI")
        c_class = r.name_or_ordinal()
        c_text = r.name_or_ordinal()
        extra = r.take("H")
        r.at += extra
        controls.append((-1 if c_id in (0xFFFF, 0xFFFFFFFF) else c_id, c_class, c_text, (cx, cy, cw, ch),
                         c_style, c_exstyle))
    if r.at != len(data):
        raise AssertionError("dialog template has %d bytes after its controls" % (len(data) - r.at))
    return {"style": style, "exstyle": exstyle, "rect": (x, y, w, h), "menu": menu,
            "class": window_class, "caption": caption, "font": font, "controls": controls}


# --- The checks -------------------------------------------------------------------

ARGS = None


class ScriptTexts(unittest.TestCase):
    """The script's Windows-1250 texts, converted with iconv, read as intended."""

    @classmethod
    def setUpClass(cls):
        with open(ARGS.rc, "rb") as f:
            cls.script = f.read()

    def test_whole_script_is_windows_1250(self):
        iconv_cp1250(ARGS.iconv, self.script)  # fails on bytes that Windows-1250 lacks

    def test_code_page_and_language_are_declared(self):
        self.assertRegex(self.script, rb"(?m)^#pragma code_page\(1250\)")
        self.assertRegex(self.script, rb"(?m)^LANGUAGE LANG_POLISH, SUBLANG_DEFAULT")

    def test_non_ascii_bytes_only_in_quoted_texts(self):
        outside = LITERAL.sub(b'""', self.script)
        stray = sorted({b for b in outside if b >= 0x80})
        self.assertEqual([], stray, "non-ASCII bytes outside the quoted texts")

    def test_dialog_texts_read_as_their_readable_forms(self):
        blocks = dialog_blocks(self.script)
        self.assertEqual(len(DIALOGS), len(blocks))
        for dialog, block in zip(DIALOGS, blocks):
            with self.subTest(dialog=dialog["id"]):
                literals = LITERAL.findall(block)
                converted = iconv_cp1250(ARGS.iconv, b"\n".join(literals)).split("\n")
                self.assertEqual(readable_texts(dialog), [unescape(t) for t in converted])


class CompiledResources(unittest.TestCase):
    """What each windres makes of the script."""

    @classmethod
    def setUpClass(cls):
        cls.compiled = {}
        cls.work = tempfile.TemporaryDirectory()
        rc_dir = os.path.dirname(os.path.abspath(ARGS.rc))
        for windres in ARGS.windres:
            out = os.path.join(cls.work.name, os.path.basename(windres) + ".res")
            # Run elsewhere than in the script's folder, as a build does: the
            # header and the pictures are found through the include path.
            result = subprocess.run([windres, "--include-dir", rc_dir, "-O", "res",
                                     os.path.abspath(ARGS.rc), out], cwd=cls.work.name,
                                    capture_output=True, text=True, check=False)
            if result.returncode != 0:
                raise AssertionError("%s failed:\n%s" % (windres, result.stderr))
            with open(out, "rb") as f:
                cls.compiled[windres] = read_res(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def for_each_compiler(self, check):
        for windres, entries in self.compiled.items():
            with self.subTest(windres=os.path.basename(windres)):
                check(entries)

    def test_holds_exactly_the_plugin_resources_in_polish(self):
        named = {(RT_DIALOG, 9000), (RT_DIALOG, 9015), (RT_GROUP_ICON, 9010),
                 (RT_GROUP_ICON, 9013), (RT_GROUP_ICON, 9016), (RT_BITMAP, 9014)}

        def check(entries):
            self.assertEqual(named, {k for k in entries if k[0] != RT_ICON})
            self.assertEqual(len(ICONS), len([k for k in entries if k[0] == RT_ICON]))
            for key, (language, _) in entries.items():
                self.assertEqual(LANG_POLISH, language, key)

        self.for_each_compiler(check)

    def check_dialog(self, expected, got):
        self.assertEqual(expected["style"], got["style"], "dialog style")
        self.assertEqual(0, got["exstyle"])
        self.assertEqual(expected["rect"], got["rect"])
        self.assertEqual(("", ""), (got["menu"], got["class"]), "no menu, standard class")
        self.assertEqual(expected["caption"], got["caption"])
        self.assertEqual(expected["font"], got["font"])
        self.assertEqual(len(expected["controls"]), len(got["controls"]))
        for n, (want, have) in enumerate(zip(expected["controls"], got["controls"])):
            self.assertEqual(want, have, "control %d in tab order" % (n + 1))

    def test_dialogs_match_their_tables(self):
        def check(entries):
            for expected in DIALOGS:
                with self.subTest(dialog=expected["id"]):
                    got = read_dialog(entries[(RT_DIALOG, expected["id"])][1])
                    self.check_dialog(expected, got)

        self.for_each_compiler(check)

    def icon_image(self, entries, icon_id):
        """The one image of an icon, checked against its directory entry."""
        r = Reader(entries[(RT_GROUP_ICON, icon_id)][1])
        reserved, kind, count = r.take("HHH")
        self.assertEqual((0, 1, 1), (reserved, kind, count), "one image per icon")
        width, height, colours, _, planes, bits, size, image_id = r.take("BBBBHHIH")
        self.assertEqual((16, 16, 16, 1, 4), (width, height, colours, planes, bits))
        image = entries[(RT_ICON, image_id)][1]
        self.assertEqual(size, len(image))
        return image

    def test_icons_are_16_by_16_in_16_colours_with_a_mask(self):
        def check(entries):
            for icon_id, file_name in ICONS.items():
                with self.subTest(icon=icon_id):
                    image = self.icon_image(entries, icon_id)
                    self.assertEqual((40, 16, 32, 1, 4, 0), struct.unpack_from("<IiiHHI", image))
                    # header, 16 palette entries, 4-bit colours, 1-bit mask
                    self.assertEqual(40 + 16 * 4 + 16 * 8 + 16 * 4, len(image))
                    with open(os.path.join(ARGS.images, file_name), "rb") as f:
                        self.assertEqual(f.read()[22:], image, "the picture from " + file_name)

        self.for_each_compiler(check)

    def test_each_icon_shows_its_own_picture(self):
        red, yellow, white = 9, 11, 15

        def colours(entries, icon_id):
            pixels = self.icon_image(entries, icon_id)[40 + 64:40 + 64 + 128]
            return {p >> 4 for p in pixels} | {p & 15 for p in pixels}

        def check(entries):
            crossed = colours(entries, 9010)
            padlock = colours(entries, 9013)
            envelope = colours(entries, 9016)
            self.assertIn(red, crossed, "9010: the prohibition sign is red")
            self.assertIn(yellow, crossed, "9010: the padlock shows under the sign")
            self.assertNotIn(red, padlock, "9013: a padlock without the sign")
            self.assertIn(yellow, padlock)
            self.assertIn(white, envelope)
            self.assertFalse({red, yellow} & envelope, "9016: an envelope, no padlock")

        self.for_each_compiler(check)

    def test_bitmap_is_184_by_67_in_256_colours(self):
        def check(entries):
            data = entries[(RT_BITMAP, 9014)][1]
            header = struct.unpack_from("<IiiHHI", data)
            self.assertEqual((40, 184, 67, 1, 8, 0), header)
            self.assertIn(struct.unpack_from("<I", data, 32)[0], (0, 256), "colours used")
            self.assertEqual(40 + 256 * 4 + 184 * 67, len(data))
            with open(os.path.join(ARGS.images, BITMAPS[9014]), "rb") as f:
                self.assertEqual(f.read()[14:], data)  # the file without its file header

        self.for_each_compiler(check)

    def test_both_compilers_agree(self):
        results = list(self.compiled.values())
        for other in results[1:]:
            self.assertEqual(results[0], other)


class Pictures(unittest.TestCase):
    def test_committed_pictures_are_what_the_generator_draws(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, ARGS.generator, "--out", out], check=True)
            drawn = sorted(os.listdir(out))
            self.assertEqual(sorted(list(ICONS.values()) + list(BITMAPS.values())), drawn)
            for name in drawn:
                with self.subTest(picture=name):
                    with open(os.path.join(out, name), "rb") as a, \
                            open(os.path.join(ARGS.images, name), "rb") as b:
                        self.assertTrue(a.read() == b.read(),
                                        "run make_images.py and commit its output")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--rc", required=True)
    parser.add_argument("--windres", action="append", required=True)
    parser.add_argument("--iconv", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--images", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
