cql() flip shift 1 9 {Kg1 Rf1} flipcolor result 1-0 rotate45 ray diagonal (Q k) rotate90 countsquares 2 9 up 1 K shifthorizontal dihedral Ka1
