# Helpers shared by script tests that read ../shared/corpus (sourced, not run).

# The first `games` games of a corpus file (or all of it), as a plain PGN file
# in the test's temporary directory.
proc corpusSample {name games} {
    set in [open [file join $::shared corpus $name.pgn.gz] rb]
    zlib push gunzip $in
    fconfigure $in -translation binary
    set path [file join [temporaryDirectory] $name-sample.pgn]
    set out [open $path wb]
    set count 0
    set inMoves 0
    while {[gets $in line] >= 0} {
        if {[string index [string trimleft $line] 0] eq "\["} {
            if {$inMoves} {
                set inMoves 0
                if {[incr count] >= $games} break
            }
        } elseif {[string trim $line] ne ""} {
            set inMoves 1
        }
        puts $out $line
    }
    close $in
    close $out
    return $path
}
