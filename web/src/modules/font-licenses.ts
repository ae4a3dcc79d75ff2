// The licence texts of the bundled terminal fonts; loaded when their section opens.
export const available = false;
