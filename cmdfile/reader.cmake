# Command-file reader sources are added to tavo_cmdfile here.
