cql() countsquares 2 5 attack (A k) or not ray (Q _ k) square $s in between (K k) power 3 9 up 1 2 $s
