// Marks that cut a program's run into spans whose instructions are counted:
// under callgrind on the PC (its client requests; nothing outside valgrind)
// and under qemu-user on the console build, where tools/count_insns.py reads
// qemu's execution log and finds these functions by their names in it.
// Both counters follow the same rules:
//
// - each thread collects, or not, on its own: every thread starts as the
//   counter was told (callgrind's --collect-atstart; count_insns.py's
//   --collect-atstart), and count_toggle() turns the calling thread's
//   collecting over;
// - count_dump() ends a figure: the instructions that all threads collected
//   since the last figure (or the start), named `name` (callgrind writes the
//   name into its dump; count_insns.py prints the figures in order).
//
// Bench code alone links these; the product has no such marks.
#pragma once

extern "C" {
void count_toggle();
void count_dump(const char* name);
}
