#!/usr/bin/python3
"""The rival's shared deck shuffle, written from its rules: sort the 40 ids, start
from the player's constant XOR the room seed (1 when that is 0), then for i from 39
down to 1 step xorshift32 and swap cards i and x mod (i + 1).
Reads lines "seed player id id ..." and prints the shuffled ids of each."""
import sys

M = 0xFFFFFFFF
for linea in sys.stdin:
    p = [int(v, 0) for v in linea.split()]
    if not p:
        continue
    semilla, jugador, cartas = p[0], p[1], sorted(p[2:])
    x = ((0x7F4A7C15 if jugador == 2 else 0x9E3779B9) ^ semilla) & M
    if x == 0:
        x = 1
    for i in range(len(cartas) - 1, 0, -1):
        x ^= (x << 13) & M
        x ^= x >> 17
        x ^= (x << 5) & M
        j = x % (i + 1)
        cartas[i], cartas[j] = cartas[j], cartas[i]
    print(" ".join(str(c) for c in cartas))
