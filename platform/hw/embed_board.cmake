# Writes the board description INPUT as a C++ source OUTPUT.
file(READ ${INPUT} text)
file(WRITE ${OUTPUT} "namespace qorl::sim {\nconst char* default_board_text() {\n    return R\"qorl_board(${text})qorl_board\";\n}\n}  // namespace qorl::sim\n")
