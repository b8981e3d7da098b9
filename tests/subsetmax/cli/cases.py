"""Case tables for the subsetmax program as built.

Each case: (name, args, stdin, stdout, status, stderr pattern[, how]). stdout
is compared byte for byte after "\n" is turned into the platform's line end;
the stderr pattern is a regular expression searched for (None: stderr must
be empty). In args, "{file}" stands for a temporary file holding stdin, and
"{dir}" for a directory.

`how`, where given, says how the case runs: "stdout" goes to "full"
(/dev/full), is "closed", or is a "broken_pipe"; "as_limit" caps the address
space (KiB), and "as_limit_sweep" (low, high, step in KiB) runs the case under
each such cap on one CPU and on all, which must agree wherever one succeeds; "file_name" names the {file}; "only" runs it on "native" or
"windows" alone; "env" adds to its environment; "tty" runs it on a terminal, where stdout is a pattern for
what the terminal shows ("typed": the input is typed there once the program
has said its first line), and "interrupt_when" (text, times) types Ctrl-C
once the terminal has shown that text so many times.
"""

import random

# More items than --explain could keep within the limit below.
MANY_ITEMS = "4000000\n" + "1 1\n" * 4000000

# A file read in parts on every CPU (8 MB and more).
SPLIT_FILE = "1300000\n" + "1234 5678\n" * 1300000

# A result with --explain longer than 4 KiB.
LONG_EXPLAIN = "2000\n" + "0 7\n" * 2000

# Items whose exhaustive search takes minutes.
_rng = random.Random(3)
SLOW_SEARCH = "34\n" + "".join(f"{_rng.randint(0, 9)} {_rng.randint(0, 9)}\n" for _ in range(34))

# The edge cases of the selection rule; each row runs in both modes.
EDGE = [
    ("empty", [], "", "0\n", 0, None),
    ("only_whitespace", [], " \t\r\n\n", "0\n", 0, None),
    ("zero_count", [], "0", "0\n", 0, None),
    ("one_item_never_tested", [], "1\n5 7\n", "7\n", 0, None),
    ("one_negative_value", [], "1\n5 -7\n", "0\n", 0, None),
    ("negative_load_at_last_position", [], "2\n-1 10\n5 20\n", "30\n", 0, None),
    ("negative_load_fails_position_0", [], "2\n-3 9\n4 1\n", "1\n", 0, None),
    ("last_load_in_no_sum", [], "3\n1 30\n5 20\n100 10\n", "40\n", 0, None),
    ("ties_by_descending_load", [], "3\n1 10\n5 10\n0 1\n", "21\n", 0, None),
    ("equality_passes", [], "3\n4 10\n4 10\n4 10\n", "30\n", 0, None),
    ("two_excluded", [], "4\n1 40\n4 30\n2 20\n1 10\n", "50\n", 0, None),
    ("all_included", [], "4\n8 40\n4 30\n2 20\n1 10\n", "100\n", 0, None),
    # Totals past 32 bits are printed exactly.
    ("total_past_32_bits", [], "3\n0 2147483647\n0 2147483647\n0 2147483647\n",
     "6442450941\n", 0, None),
    ("most_negative_values", [], "2\n-2147483648 -2147483648\n0 -2147483648\n", "0\n", 0, None),
    # Suffix loads past 32 bits must not wrap into a pass.
    ("load_sum_past_32_bits", [], "4\n2147483647 4\n2147483647 3\n2147483647 2\n0 1\n",
     "8\n", 0, None),
    ("crlf_and_tabs", [], "2\r\n-1\t10\r\n5 20\r\n", "30\n", 0, None),
    ("plus_sign_and_leading_zeros", [], "+2 -01 +010 0005 20", "30\n", 0, None),
    ("trailing_input_ignored", [], "1 5 7 junk 8 9\n", "7\n", 0, None),
    ("no_final_line_end", [], "1\n5 7", "7\n", 0, None),
    # Text as editors save it: a UTF-8 byte-order mark, old Mac line ends.
    ("utf8_bom", [], "\xef\xbb\xbf2\r\n-1 10\r\n5 20\r\n", "30\n", 0, None),
    ("lone_cr_line_ends", [], "2\r-1 10\r5 20\r", "30\n", 0, None),
]

ERRORS = [
    ("not_a_number", [], "2\n1 10\n5 abc\n", "", 1,
     r'^subsetmax: -:3: expected an integer, got "abc"\r?\n$'),
    ("number_with_suffix", [], "1\n5 7x\n", "", 1,
     r'^subsetmax: -:2: expected an integer, got "7x"\r?\n$'),
    ("lone_sign", [], "1\n- 7\n", "", 1, r'-:2: expected an integer, got "-"'),
    ("count_not_a_number", [], "two\n", "", 1, r'-:1: expected an integer, got "two"'),
    ("above_32_bits", [], "1\n\n2147483648 1\n", "", 1,
     r'^subsetmax: -:3: integer out of 32-bit range, got "2147483648"\r?\n$'),
    ("below_32_bits", [], "1 1 -2147483649", "", 1, r'-:1: integer out of 32-bit range'),
    ("huge_count", [], "99999999999999999999", "", 1, r'out of 32-bit range'),
    ("negative_count", [], "-1\n", "", 1,
     r'^subsetmax: -:1: the count must not be negative, got -1\r?\n$'),
    ("ends_before_an_item", [], "3\n1 10\n5 10\n", "", 1,
     r'^subsetmax: -:3: expected the load of item 3 of 3, got end of input\r?\n$'),
    ("ends_inside_an_item", [], "2\n1 10\n5", "", 1,
     r'^subsetmax: -:3: expected the value of item 2 of 2, got end of input\r?\n$'),
    ("ends_after_count", [], "1\n\n", "", 1, r'-:2: expected the load of item 1 of 1'),
    ("control_bytes_escaped", [], "1 5 \x01\x7f\"", "", 1, r'got "\\x01\\x7f\\""'),
    # A backslash and a quote as C writes them in a string.
    ("backslash_escaped", [], "1 5 a\\b", "", 1, r'got "a\\\\b"'),
    ("long_token_shortened", [], "1 5 " + "9" * 100, "", 1, r'got "9{40}\.\.\."'),
    ("lone_cr_counts_lines", [], "2\r1 10\r5 x\r", "", 1,
     r'^subsetmax: -:3: expected an integer, got "x"\r?\n$'),
    ("crlf_counts_once", [], "2\r\n1 10\r\n\r\n5 x\r\n", "", 1, r'-:4: expected an integer'),
    ("utf16_le_with_bom", [], "\xff\xfe2\x00\n\x00", "", 1,
     r'^subsetmax: -:1: input looks like UTF-16; save it as UTF-8 or ASCII\r?\n$'),
    ("utf16_be_without_bom", [], "\x002\x00\n\x001", "", 1, r'^subsetmax: -:1: input looks like UTF-16'),
    ("bom_only_at_start", [], "1 \xef\xbb\xbf5 7", "", 1, r'got "\\xef\\xbb\\xbf5"'),
    ("exhaustive_over_50", ["--exhaustive"], "51\n", "", 1,
     r'^subsetmax: -:1: --exhaustive takes at most 50 items, got 51\r?\n$'),
]

OPTIONS = [
    # Help says what the capacity test is, how to end the options, and where
    # to read more; the version, whose it is and under which licence.
    ("help", ["--help"], "", None, 0, None,
     {"stdout_has": [r"capacity test: with the items ordered", r"\n  --  +end of the options",
                     r"Exit status", r"Full documentation: (man subsetmax|README\.txt)"]}),
    ("help_short", ["-h"], "", None, 0, None),
    ("version", ["--version"], "", None, 0, None,
     {"stdout_has": [r"^subsetmax \d+\.\d+\.\d+\r?\nCopyright", r"License: MIT", r"NO WARRANTY",
                     r"\nKernel: [a-z0-9.]+.*; this processor runs: [a-z0-9., ]*portable\r?\n$"]}),
    # A kernel forced by name: one this program lacks is told apart from one
    # the processor lacks, and either is refused before any reading.
    ("kernel_unknown", [], "1 5 7", "", 2,
     r'^subsetmax: SUBSETMAX_KERNEL=bogus names no kernel; the kernels are: [a-z0-9., ]*portable\r?\n$',
     {"env": {"SUBSETMAX_KERNEL": "bogus"}}),
    ("kernel_portable_everywhere", ["--version"], "", None, 0, None,
     {"env": {"SUBSETMAX_KERNEL": "portable"},
      "stdout_has": [r"\nKernel: portable \(as SUBSETMAX_KERNEL names\); this processor runs: "]}),
    ("exhaustive_50_accepted_count", ["--exhaustive"], "50", "", 1, r'item 1 of 50'),
    ("explain", ["--explain"], "4\n1 40\n4 30\n2 20\n1 10\n",
     "50\nitem 1: 1 40\nitem 4: 1 10\n", 0, None),
    ("explain_exhaustive", ["--explain", "--exhaustive"], "4\n1 40\n4 30\n2 20\n1 10\n",
     "50\nitem 1: 1 40\nitem 4: 1 10\n", 0, None),
    ("explain_nothing_chosen", ["--explain"], "1\n5 -7\n", "0\n", 0, None),
    # Equal items are taken in input order: the first two of three, not the last two.
    ("explain_equal_items_in_input_order", ["--explain"], "4\n1 10\n1 10\n1 10\n0 1\n",
     "21\nitem 1: 1 10\nitem 2: 1 10\nitem 4: 0 1\n", 0, None),
    ("explain_exhaustive_equal_items_in_input_order", ["--explain", "--exhaustive"], "4\n1 10\n1 10\n1 10\n0 1\n",
     "21\nitem 1: 1 10\nitem 2: 1 10\nitem 4: 0 1\n", 0, None),
    ("explain_error", ["--explain"], "1\n5", "", 1, r'value of item 1 of 1'),
    # A usage error is one line, and where to read more.
    ("unknown_option_escaped", ["--fa\x01st"], "1 5 7", "", 2,
     r'^subsetmax: unknown option "--fa\\x01st"\r?\nTry \'subsetmax --help\' for more information\.\r?\n$',
     {"only": "native"}),
    ("unknown_option", ["--fast"], "1 5 7", "", 2,
     r'^subsetmax: unknown option "--fast"\r?\nTry \'subsetmax --help\' for more information\.\r?\n$'),
    ("two_files", ["a", "b"], "", "", 2,
     r'^subsetmax: more than one FILE: "a" and "b"\r?\nTry \'subsetmax --help\' for more information\.\r?\n$'),
    ("dash_is_stdin", ["-"], "1 5 7", "7\n", 0, None),
    # Text that cannot be written is a failure, whatever the text.
    ("help_write_fails", ["--help"], "", "", 1, r'^subsetmax: cannot write standard output: .+\r?\n$',
     {"stdout": "full"}),
    ("version_write_fails", ["--version"], "", "", 1, r'^subsetmax: cannot write standard output: ',
     {"stdout": "closed", "only": "native"}),
    ("result_write_fails", [], "1 5 7", "", 1, r'^subsetmax: cannot write standard output: ',
     {"stdout": "full"}),
    # A file that cannot take the whole result (a full disk) is left as it
    # was: what the run added past its end is taken back, never what it held.
    ("result_whole_or_not_at_all", ["--explain"], LONG_EXPLAIN, "", 1,
     r'^subsetmax: cannot write standard output: File too large\r?\n$', {"stdout": "small_file", "only": "native"}),
    ("appended_file_kept", ["--explain"], LONG_EXPLAIN, "\0" * 4000, 1,
     r'^subsetmax: cannot write standard output: File too large\r?\n$',
     {"stdout": "small_file", "open": "append", "held": "\0" * 4000, "only": "native"}),
    ("appended_file_kept_at_default_xfsz", ["--explain"], LONG_EXPLAIN, "\0" * 4000, 1,
     r'^subsetmax: cannot write standard output: File too large\r?\n$',
     {"stdout": "small_file", "open": "append", "held": "\0" * 4000, "xfsz": "default", "only": "native"}),
    # Written over from the start (1<>): what was written over is said, the
    # file's length kept.
    ("written_over_named", ["--explain"], LONG_EXPLAIN, "14000\nitem 1: 0 7\nit", 1,
     r'^subsetmax: cannot write standard output: File too large; the 20 bytes of the file from offset 0 '
     r'were written over and cannot be restored\r?\n$',
     {"stdout": "small_file", "open": "rw", "held": "x" * 20, "only": "native"}),
    ("broken_pipe_named", [], "1 5 7", "", 1, r'^subsetmax: cannot write standard output: Broken pipe\r?\n$',
     {"stdout": "broken_pipe", "only": "windows"}),
    # --explain keeps no item it will not name: millions in little memory,
    # from a stream and from a file (read a second time).
    ("explain_in_little_memory", ["--explain"], MANY_ITEMS, "3\nitem 1: 1 1\nitem 2: 1 1\nitem 4000000: 1 1\n", 0,
     None, {"as_limit": 12000}),
    ("explain_file_in_little_memory", ["--explain", "{file}"], MANY_ITEMS,
     "3\nitem 1: 1 1\nitem 2: 1 1\nitem 4000000: 1 1\n", 0, None, {"as_limit": 12000}),
    # Named from a file as from a stream: the first of equals in the chain,
    # free items, the last of the smallest.
    ("explain_file", ["--explain", "{file}"], "6\n0 5\n1 10\n1 10\n1 10\n3 2\n2 3\n",
     "27\nitem 1: 0 5\nitem 2: 1 10\nitem 3: 1 10\nitem 5: 3 2\n", 0, None),
    ("explain_stream", ["--explain"], "6\n0 5\n1 10\n1 10\n1 10\n3 2\n2 3\n",
     "27\nitem 1: 0 5\nitem 2: 1 10\nitem 3: 1 10\nitem 5: 3 2\n", 0, None),
    ("double_dash", ["--", "-"], "1 5 7", "7\n", 0, None),
]

FILES = [
    ("file", ["{file}"], "2\n-1 10\n5 20\n", "30\n", 0, None),
    ("file_exhaustive", ["--exhaustive", "{file}"], "2\n-1 10\n5 20\n", "30\n", 0, None),
    ("file_error_names_line", ["{file}"], "2\n-1 10\nx\n", "", 1, r'\.txt:3: expected an integer'),
    # Lines of a file are counted only when a message needs one, by reading
    # it again: the count's own line, a lone CR, the end after a line end.
    ("file_count_line", ["{file}"], "\n\r\n-1\n", "", 1, r'\.txt:3: the count must not be negative'),
    ("file_end_line", ["{file}"], "2\r1 2\r\n3\n", "", 1, r'\.txt:3: expected the value of item 2 of 2'),
    # A read that fails is an error, never taken for the end of the input;
    # a directory is named as such on every system.
    ("read_error_named", ["/"], "", "", 1, r'^subsetmax: cannot read "/": Is a directory\r?\n$',
     {"only": "native"}),
    ("directory_named", ["{dir}"], "", "", 1, r'^subsetmax: cannot read "[^"]+": Is a directory\r?\n$'),
    # A name holding a tab or a line end keeps the message on one line.
    ("name_escaped", ["{file}"], "1 x", "", 1, r'^subsetmax: \S*/a\\x09b\\x0ac\\"d\.txt:1: expected an integer, got "x"\r?\n$',
     {"file_name": 'a\tb\nc"d.txt', "only": "native"}),
    ("missing_name_escaped", ["no\tsuch\nfile"], "", "", 1,
     r'^subsetmax: cannot open "no\\x09such\\x0afile": .+\r?\n$'),
    ("missing_file", ["no-such-file.txt"], "", "", 1,
     r'^subsetmax: cannot open "no-such-file\.txt": .+\r?\n$'),
    # Names outside any one code page, as Windows allows them.
    ("file_name_beyond_ascii", ["{file}"], "1 5 7", "7\n", 0, None, {"file_name": "数据 ß.txt"}),
    # Input from a file is left past the last item's value, the white space
    # after it on its line and that line's end, for the next reader (as head
    # leaves it); a pipe cannot be.
    ("left_after_last_item", [], "2 1 5 -1 10 and the rest\nof the file\n",
     "5\nand the rest\nof the file\n", 0, None, {"then_cat": True, "only": "native"}),
    ("left_after_last_item_of_none", [], "0 tail\n", "0\ntail\n", 0, None, {"then_cat": True, "only": "native"}),
    ("left_on_the_next_line", [], "2\n1 5\n2 6\nnext line\n", "11\nnext line\n", 0, None,
     {"then_cat": True, "only": "native"}),
    ("left_past_one_crlf", [], "1 5 7 \t\r\n\r\nnext", "7\n\r\nnext", 0, None, {"then_cat": True, "only": "native"}),
    ("left_past_one_cr", [], "1 5 7\r\rnext", "7\n\rnext", 0, None, {"then_cat": True, "only": "native"}),
    ("left_past_blanks_far_on", [], "1 5 7" + " " * 300 + "rest 1 2 3", "7\nrest 1 2 3", 0, None,
     {"then_cat": True, "only": "native"}),
    ("left_at_the_end", [], "1 5 7   ", "7\n", 0, None, {"then_cat": True, "only": "native"}),
    # A file large enough to be read on every CPU: where there is memory for
    # one reader and not for its helpers, it is read by one.
    ("split_never_needs_more_memory", ["{file}"], SPLIT_FILE, "17034\n", 0, None,
     {"as_limit_sweep": (3600, 4800, 32), "only": "native"}),
    ("missing_file_named_readably", ["no-such-数据.txt"], "", "", 1,
     r'^subsetmax: cannot open "no-such-数据\.txt": .+\r?\n$'),
]

# On a terminal: a long exhaustive search says how long it will take, shows
# its progress, and leaves a clean line when interrupted; nothing else
# changes.
TERMINAL = [
    ("long_search_shows_progress", ["--exhaustive"], SLOW_SEARCH,
     # One estimate: the first progress line says the time first said.
     r'^subsetmax: --exhaustive tries 2\^34 combinations; this takes about (\d[^\n]*)\n'
     r'\r?(\x1b\[K)?subsetmax: [\d.]+% done, about \1 left'
     # (Ctrl-C may land between a redraw's clearing and its text; the line
     # ends clean whichever way, and the terminal echoes ^C where it lands.)
     r'[\s\S]*subsetmax: [\d.]+% done, about \d[^\r\n]* left[\s\S]*(\^C)?\r\x1b\[K\s*$', 130, None,
     {"tty": True, "interrupt_when": (b" left", 2)}),
    ("short_search_says_nothing", ["--exhaustive"], "3\n1 30\n5 20\n100 10\n", r'^40\n$', 0, None,
     {"tty": True}),
    ("default_mode_says_nothing", [], SLOW_SEARCH, r'^\d+\n$', 0, None, {"tty": True}),
    # Typed at a terminal: what is awaited is said first, on a line that fits
    # any terminal.
    ("typed_items_prompted", [], "2\n1 5\n-1 10\n",
     r'^subsetmax: the count, then each item\'s load and value; end with Ctrl-D\n[\s\S]*\n5\n$', 0, None,
     {"tty": "typed"}),
    # Ended by Ctrl-D in the middle of a line: the answer on a line of its own.
    ("typed_to_mid_line", [], "2\n1 5\n-1 10\x04", r'\n-1 10\n5\n$', 0, None, {"tty": "typed"}),
]

# The writer keeps its end of the pipe open: the answer must come as soon as
# the last token of the last item has ended, without waiting for the end of
# input. Whatever follows is never read.
STREAM = [
    ("answers_while_open", [], "1\n5 7\n", "7\n", 0, None),
    ("exhaustive_answers_while_open", ["--exhaustive"], "2\n-1 10\n5 20\n", "30\n", 0, None),
    ("explain_answers_while_open", ["--explain"], "2\n-1 10\n5 20 ", "30\nitem 1: -1 10\nitem 2: 5 20\n",
     0, None),
    ("zero_items_while_open", [], "0\n", "0\n", 0, None),
    ("later_junk_unread", [], "1 5 7\tjunk", "7\n", 0, None),
    ("error_while_open", [], "2\n1 x\n", "", 1, r'-:2: expected an integer, got "x"'),
]

# Rows with stdout None only check the status and that stdout is not empty.
TABLES = {"edge": EDGE, "errors": ERRORS, "options": OPTIONS, "file": FILES, "stream": STREAM,
          "terminal": TERMINAL}
