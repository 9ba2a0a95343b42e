// Start-up order of the page script: wires events, holds no logic of its own.
