// The terminal view with its emulator; loaded when the first terminal opens.
export const available = false;
