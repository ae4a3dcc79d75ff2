// The application icon, built into the program: the PNG file named by KESTROVAN_WINDOW_ICON.
    .section .rodata
    .global kestrovan_window_icon_begin
    .global kestrovan_window_icon_end
    .balign 16
kestrovan_window_icon_begin:
    .incbin KESTROVAN_WINDOW_ICON
kestrovan_window_icon_end:
    .section .note.GNU-stack,"",@progbits
