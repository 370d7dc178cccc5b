// List models of the working program.
