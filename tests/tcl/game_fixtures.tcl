# What the game-command script tests share: temporary databases made from
# PGN text written here, and the answer of a call as {code message}.

proc tempBase {name} {
    return [file join [temporaryDirectory] $name]
}
proc removeBase {base} {
    foreach suffix {.ki4 .kn4 .kg4 .ktc} { file delete -force $base$suffix }
}
proc answer {args} {
    set code [catch {uplevel 1 $args} message]
    return [list $code $message]
}
# Closes every database of slots 1 to 8, empties the clipbase and makes
# database 1 current.
proc closeAll {} {
    for {set n 1} {$n <= 8} {incr n} {
        if {[ko_base inUse $n]} { ko_base close $n }
    }
    ko_base close 9
    ko_base switch 1
}
# One PGN game: White and Black names, move text, and extra tag lines.
proc pgnGame {white black moves {result *} {tags {}}} {
    set text "\[Event \"Test\"\]\n\[White \"$white\"\]\n\[Black \"$black\"\]\n"
    append text "\[Result \"$result\"\]\n"
    foreach tag $tags { append text $tag\n }
    return "$text\n$moves $result\n\n"
}
# A new database in database slot 1 holding the PGN text; answers its name.
proc baseWith {name pgn} {
    set base [tempBase $name]
    removeBase $base
    ko_base create $base
    if {$pgn ne ""} { ko_base import data $pgn }
    return $base
}
# Ten games whose White names are W1 .. W10.
proc tenGames {} {
    set pgn ""
    for {set i 1} {$i <= 10} {incr i} { append pgn [pgnGame W$i B$i "1. e4 e5"] }
    return $pgn
}
# The White names of the games of the current database, in index order.
proc whiteNames {} {
    return [split [string trimright [ko_game list 1 100000 w*] \n] \n]
}

set ::shared [expr {[info exists ::env(VORQ_SHARED_DIR)] ? $::env(VORQ_SHARED_DIR) : ""}]
testConstraint corpus [file isdirectory [file join $::shared corpus]]
testConstraint pgnExtract [file executable /usr/games/pgn-extract]
