cql(player "a" elo white 2000 2900 year 1990 2020 result 1-0) next nestban ((check .)* move to c4{1 3} mate?) previous2 (btm+ wtm) next* 2 4 depth 3 check site "x" event "y"
