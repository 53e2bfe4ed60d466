# VME IO executor, Direct VME Access values and actions, shell commands.
