cql() sort max "n" movenumber 3 9 ; comment
 comment "x" hascomment "yé" move enpassantsquare [d5,e5]