// What the entry document fuzz target, and the replay of its corpus in the
// test run, do with each document: it stands as entry 0 of book 0 and of
// book 255; the reads run first (every store buffer must be back after
// them), then the writes of what the single-entry reads gave.
#ifndef PBL_TESTS_FUZZ_ENTRY_DOCUMENT_CALLS_H
#define PBL_TESTS_FUZZ_ENTRY_DOCUMENT_CALLS_H

inline constexpr char entry_document_reads[] = R"lua(
entry = pb.read_entry(0)
internal = pb.read_entry(0, 255)
pb.read_book(1, 0, pb.sort_by_name, 0)
pb.read_book(0, 2, pb.sort_by_modified, 0)
pb.get_all_quickdials()
pb.get_all_vanity_codes()
)lua";

inline constexpr char entry_document_writes[] = R"lua(
pb.write_entry(entry, 0)
pb.write_entry(internal, 255)
entry, internal = nil, nil
)lua";

#endif
