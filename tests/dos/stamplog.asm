; STAMPLOG PROGRAM LOGFILE [BREAK]: runs PROGRAM and writes to LOGFILE, for
; each file it renames, the date and time it gave the file's handle before:
;   NEWNAME TTTT DDDD       (hex words, as INT 21h AX=5701h got them)
; and exits with PROGRAM's return code. A test aid: DOSBox accepts 5701h
; without changing the host file, so this is where a test sees the stamps.
; With BREAK, PROGRAM's first write to a file is met by INT 23h, as a
; Ctrl-C typed then would be; with FULL, every write to a file writes
; nothing, as on a full disk.
        cpu     8086
        bits    16
        org     100h

start:
        mov     sp, stack_top
        mov     bx, (prog_end - start + 100h + 15) / 16
        mov     ah, 4Ah                 ; keep only our own memory
        int     21h
        mov     si, 81h
        mov     di, progpath
        call    word_arg
        mov     di, logpath
        call    word_arg
        mov     di, breakarg
        call    word_arg
        cmp     byte [breakarg], 'B'
        jne     .no_break
        mov     byte [want_break], 1
.no_break:
        cmp     byte [breakarg], 'F'
        jne     .not_full
        mov     byte [disk_full], 1
.not_full:
        mov     ax, 3521h
        int     21h
        mov     [old21], bx
        mov     [old21 + 2], es
        push    ds
        pop     es
        mov     dx, hook
        mov     ax, 2521h
        int     21h
        mov     [pblock + 4], cs        ; command tail segment
        mov     [pblock + 8], cs
        mov     [pblock + 12], cs
        mov     [save_sp], sp
        mov     dx, progpath
        mov     bx, pblock
        mov     ax, 4B00h
        int     21h
        cli
        mov     ax, cs
        mov     ss, ax
        mov     sp, [cs:save_sp]
        sti
        mov     ds, ax
        mov     es, ax
        mov     byte [rc], 0FFh
        jc      .restore
        mov     ah, 4Dh
        int     21h
        mov     [rc], al
.restore:
        push    ds
        lds     dx, [old21]
        mov     ax, 2521h
        int     21h
        pop     ds
        mov     dx, logpath
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      .exit
        mov     bx, ax
        mov     cx, [logpos]
        sub     cx, log
        mov     dx, log
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
.exit:  mov     al, [rc]
        mov     ah, 4Ch
        int     21h

; Copies the next blank-separated word of the command tail at SI to DI.
word_arg:
.blank: lodsb
        cmp     al, ' '
        je      .blank
.ch:    cmp     al, ' '
        jbe     .end
        stosb
        lodsb
        jmp     .ch
.end:   dec     si
        mov     byte [di], 0
        ret

hook:
        cmp     ah, 40h
        jne     .not_write
        cmp     bx, 4                   ; not the standard handles
        jbe     .not_write
        cmp     byte [cs:disk_full], 1
        jne     .room
        xor     ax, ax                  ; DOS's answer on a full disk
        clc
        retf    2
.room:  cmp     byte [cs:want_break], 1
        jne     .not_write
        mov     byte [cs:want_break], 0
        int     23h
.not_write:
        cmp     ax, 5701h
        jne     .not_stamp
        mov     [cs:p_time], cx
        mov     [cs:p_date], dx
        jmp     far [cs:old21]
.not_stamp:
        cmp     ah, 56h
        je      .rename
        jmp     far [cs:old21]
.rename:
        pushf
        call    far [cs:old21]
        jc      .ret
        push    ax
        push    cx
        push    si
        push    di
        push    ds
        push    es
        mov     ax, es
        mov     ds, ax
        mov     si, di
        push    cs
        pop     es
        mov     di, [cs:logpos]
        cmp     di, log + LOG_SIZE - 40
        jae     .done
        mov     cx, 64
.name:  lodsb
        or      al, al
        jz      .named
        stosb
        loop    .name
.named: push    cs
        pop     ds
        mov     ax, [p_time]
        call    hex_word
        mov     ax, [p_date]
        call    hex_word
        mov     ax, 0A0Dh
        stosw
        mov     [logpos], di
        mov     word [p_time], 0
        mov     word [p_date], 0
.done:  pop     es
        pop     ds
        pop     di
        pop     si
        pop     cx
        pop     ax
        clc
.ret:   retf    2

; ' ' and AX as four hex digits at ES:DI.
hex_word:
        push    cx
        mov     byte [es:di], ' '
        inc     di
        mov     cx, 4
.digit: push    cx
        mov     cl, 4
        rol     ax, cl
        pop     cx
        push    ax
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:   stosb
        pop     ax
        loop    .digit
        pop     cx
        ret

LOG_SIZE        equ     4096
old21           dd      0
save_sp         dw      0
p_time          dw      0
p_date          dw      0
rc              db      0
want_break      db      0
disk_full       db      0
breakarg        times 80 db 0
logpos          dw      log
empty_tail      db      0, 13
pblock          dw      0, empty_tail, 0, 5Ch, 0, 6Ch, 0
progpath        times 80 db 0
logpath         times 80 db 0
log             times LOG_SIZE db 0
                times 512 db 0
stack_top:
prog_end:
