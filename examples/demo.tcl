# The main job of vorq, from a user-interface script: make a database from a
# PGN file, reopen it, and export games from it as PGN.
#
# vorq runs the kord.gui of its own directory, so place this file there under
# that name (scripts/demo does):
#
#   cp build/app/vorq examples/demo.tcl /some/dir/ && mv /some/dir/demo.tcl /some/dir/kord.gui
#   /some/dir/vorq ?file.pgn|file.pgn.gz? ?games to show?
#
# Without a file it takes the master games of the corpus in
# $VORQ_SHARED_DIR/corpus (masters.pgn.gz). The database is made in a
# temporary directory and removed at the end, unless VORQ_DEMO_KEEP is set.

wm withdraw .

proc fail {message} {
    puts stderr "demo: $message"
    if {[info exists ::dir] && ![info exists ::env(VORQ_DEMO_KEEP)]} { file delete -force $::dir }
    exit 1
}

lassign $argv pgn shown
if {$shown eq ""} { set shown 3 }
if {$pgn eq ""} {
    if {![info exists ::env(VORQ_SHARED_DIR)]} {
        fail "give a PGN file, or set VORQ_SHARED_DIR to the directory that holds corpus/"
    }
    set pgn [file join $::env(VORQ_SHARED_DIR) corpus masters.pgn.gz]
}
if {![file readable $pgn]} { fail "cannot read $pgn" }

set tmp [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}]
set dir [file join $tmp vorq-demo-[pid]]
file mkdir $dir
set base [file join $dir demo]

# The progress bar of the long commands. A real window draws it on a canvas;
# here a stand-in "canvas" prints the progress every tenth of the way. The
# command takes the armed bar when it starts and reports through it.
set ::lastTenth -1
set ::stopAtFirstReport 0
proc progressCanvas {operation tag x0 y0 x1 y1} {
    if {$operation ne "coords"} return
    if {$::stopAtFirstReport} {
        # As the Cancel button of a progress window does.
        ko_progressBar
        return
    }
    set tenth [expr {($x1 - 1) / 10}]
    if {$tenth > $::lastTenth && $tenth < 10} {
        set ::lastTenth $tenth
        puts -nonewline stderr "  [expr {$tenth * 10}]%"
        flush stderr
    }
}

puts "vorq demo: importing [file tail $pgn] ([format %.1f [expr {[file size $pgn] / 1e6}]] MB)"
ko_base create $base
ko_progressBar progressCanvas bar 100 10
set start [clock microseconds]
if {[catch {ko_base import file $pgn} answer]} { fail "import: $answer" }
set importSeconds [expr {([clock microseconds] - $start) / 1e6}]
puts stderr ""
lassign $answer imported log
set remarks [regexp -all -inline -line {^\(game .*$} $log]
puts [format "imported %d games in %.2f s (%.0f games/s); the parser logged %d remarks" \
          $imported $importSeconds [expr {$imported / max($importSeconds, 1e-6)}] \
          [llength $remarks]]
foreach remark [lrange $remarks 0 4] { puts "  $remark" }
if {[llength $remarks] > 5} { puts "  ..." }
ko_base close

set start [clock microseconds]
if {[catch {ko_base open $base} slot]} { fail "open: $slot" }
set openSeconds [expr {([clock microseconds] - $start) / 1e6}]
set games [ko_base numGames]
puts [format "reopened the database: %d games in %.3f s; files %s.ki4, .kn4, .kg4 (%.1f MB)" \
          $games $openSeconds $base \
          [expr {([file size $base.ki4] + [file size $base.kn4] + [file size $base.kg4]) / 1e6}]]

# Export the games in order, stopping at the first progress report (after
# 100 games), then show the first ones.
set out [file join $dir first.pgn]
set ::stopAtFirstReport 1
ko_progressBar progressCanvas bar 100 10
if {[catch {ko_base export all PGN $out -comments 1 -variations 1 -utf8 1 -bom 0} message]} {
    fail "export: $message"
}
set channel [open $out r]
fconfigure $channel -encoding utf-8
set text [read $channel]
close $channel
set exported [llength [regexp -all -inline -line {^\[Event } $text]]
puts "exported the first $exported games as PGN; the first $shown of them:"
puts ""
set starts [regexp -all -indices -inline -line {^\[Event } $text]
if {[llength $starts] > $shown} {
    set text [string range $text 0 [expr {[lindex $starts $shown 0] - 1}]]
}
puts -nonewline $text
ko_base close

if {![info exists ::env(VORQ_DEMO_KEEP)]} {
    file delete -force $dir
} else {
    puts "kept $dir"
}
exit 0
