; LZHSFX: the DOS self-extractor that rides in front of an LZH archive.
; 8086, DOS 3.0 or later. Assembled twice from this one source:
;   nasm -f bin -o lzhsfx.com lzhsfx.asm            (the .COM form)
;   nasm -f bin -DFORM_EXE -o lzhsfx.exe lzhsfx.asm (MZ header + the same image)
; Both forms run with CS = DS = ES = SS = the PSP segment and the image at
; offset 100h, so the code is the same; see LZHSFX.md for the layout.
;
; Nothing assembled from this file may hold the five bytes of an LZH method id
; ('-', 'l', 'h' or 'z', any, '-'): Linux readers scan for the first one to
; find the archive behind the program.

        cpu     8086
        bits    16

INBUF_SIZE      equ     4096
WIN_SIZE        equ     8192            ; the -lh5- window, also the output buffer
WIN_MASK        equ     WIN_SIZE - 1
STACK_SIZE      equ     1024
NC              equ     510             ; char/length alphabet
NT              equ     19              ; code-length alphabet
NP              equ     14              ; position alphabet of -lh5-
MAXNAME         equ     64              ; longest name accepted from an ext. header
MAXDIR          equ     64              ; longest directory header accepted
MAXPATH         equ     64              ; longest path made below the current directory

%ifdef FORM_EXE
        section mz start=0
        ; The load image is the stub alone; the archive after it is an overlay
        ; that DOS does not load. CS and SS of FFF0h relocate to the PSP
        ; segment, so the image sits at PSP:0100h exactly as a .COM does.
        db      'MZ'
        dw      (32 + IMAGE_SIZE) % 512          ; bytes in the last page
        dw      (32 + IMAGE_SIZE + 511) / 512    ; pages
        dw      0                                ; relocations
        dw      2                                ; header paragraphs
        dw      EXTRA_PARAS                      ; minimum extra paragraphs
        dw      EXTRA_PARAS                      ; maximum: take no more
        dw      0FFF0h                           ; SS
        dw      STACK_TOP                        ; SP
        dw      0                                ; checksum
        dw      0100h                            ; IP
        dw      0FFF0h                           ; CS
        dw      1Ch                              ; relocation table
        dw      0                                ; overlay number
        times   32 - ($ - $$) db 0
        section .text follows=mz vstart=100h
%else
        section .text start=0 vstart=100h
%endif

image_start:
        jmp     start

; ---- messages (written with function 40h, so '$' prints) --------------------
msg_dos         db      'This program needs DOS 3.0 or later.', 13, 10, 0
msg_mem         db      'Not enough memory to extract.', 13, 10, 0
msg_self        db      'Cannot open this program', 39, 's own file.', 13, 10, 0
msg_noarc       db      'No archive found behind this program.', 13, 10, 0
msg_hdr         db      'Archive header damaged; extraction stopped.', 13, 10, 0
msg_break       db      13, 10, 'Interrupted; the file being extracted was removed.', 13, 10, 0
msg_ok          db      '  extracted', 13, 10, 0
msg_kept        db      '  exists, kept (not overwritten)', 13, 10, 0
msg_crc         db      '  CRC error, not extracted', 13, 10, 0
msg_bad         db      '  damaged data, not extracted', 13, 10, 0
msg_method      db      '  unknown compression method, not extracted', 13, 10, 0
msg_name        db      '  unsafe file name, not extracted', 13, 10, 0
msg_create      db      '  cannot create file, not extracted', 13, 10, 0
msg_write       db      '  disk full or write error, not extracted', 13, 10, 0
msg_sum_ok      db      ' extracted, ', 0
msg_sum_kept    db      ' kept, ', 0
msg_sum_fail    db      ' failed.', 13, 10, 0
crlf            db      13, 10, 0

; Character devices a member must never be written to.
devices         db      'CON', 0, 'PRN', 0, 'AUX', 0, 'NUL', 0, 'CLOCK$', 0, 0

; Characters DOS allows in a file name besides letters and digits.
namechars       db      "!#$%&'()@^_`{}~", 45, 0

tmpname         db      '_SFX0000.TMP', 0
TMPDIGITS       equ     tmpname + 5      ; the last three digits count up

; ---- start-up ----------------------------------------------------------------
start:
        cld
        mov     ax, cs
        mov     ds, ax
        mov     es, ax
        ; A .COM gets whatever block DOS had; make sure it reaches our stack.
        mov     bx, [2]                 ; PSP: first segment past our block
        sub     bx, ax
        cmp     bx, MEM_PARAS
        jae     .mem_ok
        mov     dx, msg_mem
        jmp     fatal
.mem_ok:
        cli
        mov     ss, ax
        mov     sp, STACK_TOP
        sti
        ; DOS leaves the loaded file (a .COM's archive) or junk there
        mov     di, bss_start
        mov     cx, (stack - bss_start) / 2
        xor     ax, ax
        rep     stosw
        mov     ah, 30h
        int     21h
        cmp     al, 3
        jae     .dos_ok
        mov     dx, msg_dos
        jmp     fatal
.dos_ok:
        mov     dx, dta
        mov     ah, 1Ah
        int     21h
        mov     dx, on_break
        mov     ax, 2523h               ; DOS restores it from the PSP on exit
        int     21h
        call    make_crc_table
        call    open_self
        jnc     .opened
        mov     dx, msg_self
        jmp     fatal
.opened:
        call    archive_offset
        call    seek_to

        ; An archive must start right behind us.
        call    rd_byte
        jc      .noarc
        or      al, al
        jz      finish                  ; an empty archive
        jmp     have_size
.noarc:
        mov     dx, msg_noarc
        jmp     fatal

; ---- one member per round ------------------------------------------------------
member_loop:
        call    rd_byte
        jc      finish                  ; no end marker: take the end of file
        or      al, al
        jz      finish
have_size:
        mov     [hdr], al
        xor     ch, ch
        mov     cl, al
        inc     cx                      ; checksum byte + H bytes
        mov     di, hdr + 1
.rd:    call    rd_byte
        jc      header_damaged
        mov     [di], al
        inc     di
        loop    .rd
        ; checksum of bytes 2 .. H+1
        mov     si, hdr + 2
        mov     cl, [hdr]
        xor     ah, ah
.sum:   lodsb
        add     ah, al
        loop    .sum
        cmp     ah, [hdr + 1]
        jne     header_damaged
        ; level and name length must lie inside the header
        mov     bl, [hdr]               ; BX = H
        xor     bh, bh
        cmp     bx, 20
        jb      header_damaged
        mov     al, [hdr + 21]
        xor     ah, ah
        mov     [namelen], ax
        mov     dl, [hdr + 20]          ; header level
        mov     [level], dl
        add     ax, 22                  ; level 0: name, then the CRC
        cmp     dl, 0
        je      .lvl_ok
        add     ax, 3                   ; level 1: OS id and next-header size too
        cmp     dl, 1
        jne     header_damaged
.lvl_ok:
        cmp     ax, bx
        ja      header_damaged
        ; the next member starts skip-size bytes after the base header
        call    tell
        add     ax, [hdr + 7]
        adc     dx, [hdr + 9]
        jc      header_damaged
        mov     [nextpos], ax
        mov     [nextpos + 2], dx
        mov     ax, [hdr + 7]
        mov     [packed], ax
        mov     ax, [hdr + 9]
        mov     [packed + 2], ax
        mov     byte [extname], 0
        mov     word [dirlen], 0
        cmp     byte [level], 1
        jne     .no_ext
        call    read_ext_headers
.no_ext:
        ; the name: from an extended header if one gave it, else the base one
        mov     si, hdr + 22
        mov     cx, [namelen]
        cmp     byte [extname], 0
        je      .name
        mov     si, extnamebuf
        mov     cx, [extnamelen]
.name:
        mov     [rawname], si
        mov     [rawlen], cx
        call    check_path
        jnc     .name_ok
        mov     dx, msg_name
        jmp     member_failed
.name_ok:
        ; from here on the member is shown by the path it gets
        sub     di, outname
        mov     [rawlen], di
        mov     word [rawname], outname
        ; method: the 0 or 5 of the method id, compared a byte at a time
        cmp     byte [hdr + 2], '-'
        jne     .bad_method
        cmp     byte [hdr + 3], 'l'
        jne     .bad_method
        cmp     byte [hdr + 4], 'h'
        jne     .bad_method
        cmp     byte [hdr + 6], '-'
        jne     .bad_method
        mov     al, [hdr + 5]
        mov     [method], al
        cmp     al, '0'
        je      .method_ok
        cmp     al, '5'
        je      .method_ok
.bad_method:
        mov     dx, msg_method
        jmp     member_failed
.method_ok:
        call    make_dirs
        jnc     .dirs_ok
        mov     dx, msg_create
        jmp     member_failed
.dirs_ok:
        ; an existing file (or a device) is kept
        mov     dx, outname
        mov     cx, 16h                 ; hidden, system and directories too
        mov     ah, 4Eh
        int     21h
        jc      .free
        call    print_name
        mov     dx, msg_kept
        call    print
        inc     word [nkept]
        jmp     next_member
.free:
        call    create_temp
        jnc     .created
        mov     dx, msg_create
        jmp     member_failed
.created:
        call    extract
        jc      .unpack_failed
        ; the stamp goes on the open handle, then the name
        mov     ax, 5701h
        mov     bx, [hout]
        mov     cx, [hdr + 15]
        mov     dx, [hdr + 17]
        int     21h
        call    close_out
        mov     dx, tmpname
        mov     di, outname
        mov     ah, 56h
        int     21h
        jnc     .renamed
        mov     dx, tmpname
        mov     ah, 41h
        int     21h
        mov     dx, msg_create
        jmp     member_failed
.renamed:
        call    print_name
        mov     dx, msg_ok
        call    print
        inc     word [nok]
        jmp     next_member
.unpack_failed:
        push    dx
        call    close_out
        mov     dx, tmpname
        mov     ah, 41h
        int     21h
        pop     dx
        ; fall through

; DX = the reason; the member is counted as failed.
member_failed:
        push    dx
        call    print_name
        pop     dx
        call    print
        inc     word [nfail]
next_member:
        mov     ax, [nextpos]
        mov     dx, [nextpos + 2]
        call    seek_to
        jmp     member_loop

header_damaged:
        mov     dx, msg_hdr
        call    print
        inc     word [nfail]
        ; fall through

finish:
        mov     ax, [nok]
        call    print_dec
        mov     dx, msg_sum_ok
        call    print
        mov     ax, [nkept]
        call    print_dec
        mov     dx, msg_sum_kept
        call    print
        mov     ax, [nfail]
        call    print_dec
        mov     dx, msg_sum_fail
        call    print
        mov     al, 2
        cmp     word [nfail], 0
        jne     exit
        mov     al, 1
        cmp     word [nkept], 0
        jne     exit
        mov     al, 0
exit:
        mov     ah, 4Ch
        int     21h

; DX = message; the program cannot go on.
fatal:
        call    print
        mov     ax, 4C03h
        int     21h

; Ctrl-C or Ctrl-Break: no half-written file stays behind.
on_break:
        mov     ax, cs
        mov     ds, ax
        cmp     word [hout], 0
        je      .out
        mov     bx, [hout]
        mov     ah, 3Eh
        int     21h
        mov     dx, tmpname
        mov     ah, 41h
        int     21h
        mov     dx, msg_break
        call    print
.out:   mov     ax, 4C03h
        int     21h

; ---- the extended headers of a level-1 member ------------------------------------
; Each is: type, data, size of the next one; the sizes add up to at most the
; skip size, the rest of which is the packed data. Type 1 names the file,
; type 2 its directory (names each followed by 0FFh, as LHA writes them).
read_ext_headers:
        mov     bx, [hdr]
        xor     bh, bh
        mov     ax, [hdr + bx]          ; the base header's last two bytes
.next:  or      ax, ax
        jz      .done
        cmp     ax, 3
        jb      .damaged
        sub     [packed], ax
        sbb     word [packed + 2], 0
        jc      .damaged
        mov     cx, ax
        mov     [extsize], ax
        xor     di, di                  ; bytes read of this one
.byte:  call    rd_byte
        jc      .damaged
        cmp     di, 256
        jae     .skip
        mov     [extbuf + di], al
.skip:  inc     di
        mov     dl, dh                  ; DX keeps the last two bytes
        mov     dh, al
        loop    .byte
        push    dx
        cmp     byte [extbuf], 2
        jne     .not_dir
        mov     cx, [extsize]
        sub     cx, 3
        mov     [dirlen], cx            ; over MAXDIR: the path check refuses it
        cmp     cx, MAXDIR
        jbe     .copy_dir
        mov     cx, MAXDIR
.copy_dir:
        mov     si, extbuf + 1
        mov     di, dirbuf
        rep     movsb
        jmp     .not_name
.not_dir:
        cmp     byte [extbuf], 1
        jne     .not_name
        mov     cx, [extsize]
        sub     cx, 3
        mov     [extnamelen], cx        ; over 12: the name check refuses it
        cmp     cx, MAXNAME
        jbe     .copy_name
        mov     cx, MAXNAME             ; enough to show it
.copy_name:
        mov     si, extbuf + 1
        mov     di, extnamebuf
        rep     movsb
        mov     byte [extname], 1
.not_name:
        pop     ax
        jmp     .next
.done:  ret
.damaged:
        pop     ax                      ; our return address
        jmp     header_damaged

; ---- names -----------------------------------------------------------------------
; [rawname], [rawlen]: the name from the archive; [dirbuf], [dirlen]: its
; directory. Makes outname, "DIR\SUB\NAME.EXT" below the current directory,
; every part a plain 8.3 name (check_part), and leaves DI at its end; or sets
; CF: an empty part (an absolute name), "." or "..", a drive, anything DOS
; does not allow in a name, a device, or a path too long.
check_path:
        mov     di, outname
        mov     si, dirbuf
        mov     cx, [dirlen]
        cmp     cx, MAXDIR
        ja      .bad
.part:  jcxz    .file
        mov     bx, si                  ; the part starts here
        xor     dx, dx                  ; and is DX bytes long
.scan:  cmp     byte [si], 0FFh
        je      .sep
        inc     si
        inc     dx
        loop    .scan
        jmp     .last                   ; no separator after the last part
.sep:   inc     si
        dec     cx
.last:  push    si
        push    cx
        mov     si, bx
        mov     cx, dx
        call    check_part
        pop     cx
        pop     si
        jc      .bad
        mov     al, '\'
        stosb
        cmp     di, outname + MAXPATH - 12
        ja      .bad
        jmp     .part
.file:  mov     si, [rawname]
        mov     cx, [rawlen]
        jmp     check_part
.bad:   stc
        ret

; SI, CX: one part of a name. Writes it upper-cased at DI, NUL-terminated,
; and leaves DI at the NUL; or sets CF: no drive, no path, no "..", nothing
; but the characters DOS allows, and no device.
check_part:
        mov     [partstart], di
        jcxz    .too_long
        cmp     cx, 12
        jbe     .length_ok
.too_long:
        stc
        ret
.length_ok:
        xor     bx, bx                  ; BL = base length, BH = 1 after the dot
        xor     dx, dx                  ; DL = extension length
.ch:    lodsb
        cmp     al, '.'
        jne     .not_dot
        or      bh, bh
        jnz     .bad
        or      bl, bl
        jz      .bad
        mov     bh, 1
        jmp     .store
.not_dot:
        cmp     al, 'a'
        jb      .upper
        cmp     al, 'z'
        ja      .upper
        sub     al, 20h
.upper:
        call    name_char
        jc      .bad
        or      bh, bh
        jnz     .ext
        inc     bl
        cmp     bl, 8
        ja      .bad
        jmp     .store
.ext:   inc     dl
        cmp     dl, 3
        ja      .bad
.store: stosb
        loop    .ch
        mov     byte [di], 0
        or      bh, bh
        jz      .devices
        or      dl, dl
        jz      .bad                    ; "NAME." is not plain
.devices:
        push    di
        call    .device
        pop     di
        ret
.device:
        ; the base alone decides: CON.TXT is the console too
        mov     si, devices
.dev:   cmp     byte [si], 0
        je      .numbered
        mov     di, [partstart]
.cmp:   lodsb
        or      al, al
        jz      .dev_end
        cmp     al, [di]
        jne     .dev_skip
        inc     di
        jmp     .cmp
.dev_end:
        mov     al, [di]
        or      al, al
        jz      .bad
        cmp     al, '.'
        je      .bad
        jmp     .dev
.dev_skip:
        lodsb
        or      al, al
        jnz     .dev_skip
        jmp     .dev
.numbered:
        ; COM1..COM9, LPT1..LPT9
        cmp     bl, 4
        jne     .good
        mov     bx, [partstart]
        mov     ax, [bx]
        mov     dl, [bx + 2]
        cmp     ax, 'CO'
        jne     .lpt
        cmp     dl, 'M'
        je      .digit
.lpt:   cmp     ax, 'LP'
        jne     .good
        cmp     dl, 'T'
        jne     .good
.digit: mov     al, [bx + 3]
        cmp     al, '1'
        jb      .good
        cmp     al, '9'
        jbe     .bad
.good:  clc
        ret
.bad:   stc
        ret

; Makes the directories on outname's way that do not exist yet (function
; 39h); CF when one cannot be made or something other than a directory
; stands in its place.
make_dirs:
        mov     si, outname
.next:  lodsb
        or      al, al
        jz      .done
        cmp     al, '\'
        jne     .next
        mov     byte [si - 1], 0
        mov     dx, outname
        mov     ah, 39h
        int     21h
        jnc     .made
        mov     dx, outname
        mov     ax, 4300h               ; there already: a directory will do
        int     21h
        jc      .fail
        test    cl, 10h
        jz      .fail
.made:  mov     byte [si - 1], '\'
        jmp     .next
.done:  clc
        ret
.fail:  mov     byte [si - 1], '\'
        stc
        ret

; AL = an upper-cased character; CF when DOS does not allow it in a name.
name_char:
        cmp     al, 'A'
        jb      .digit
        cmp     al, 'Z'
        jbe     .ok
.digit: cmp     al, '0'
        jb      .other
        cmp     al, '9'
        jbe     .ok
.other: push    si
        mov     si, namechars
.find:  mov     ah, [si]
        inc     si
        or      ah, ah
        jz      .no
        cmp     ah, al
        jne     .find
        pop     si
.ok:    clc
        ret
.no:    pop     si
        stc
        ret

; Prints the member's name as the archive gives it, padded to 12 columns;
; bytes that are not printable ASCII show as '?', so no escape code reaches
; the screen.
print_name:
        mov     si, [rawname]
        mov     cx, [rawlen]
        cmp     cx, MAXPATH
        jbe     .len_ok
        mov     cx, MAXPATH
.len_ok:
        mov     di, linebuf
        mov     bx, cx
        jcxz    .pad
.ch:    lodsb
        cmp     al, 20h
        jb      .q
        cmp     al, 7Eh
        jbe     .put
.q:     mov     al, '?'
.put:   stosb
        loop    .ch
.pad:   cmp     bx, 12
        jae     .end
        mov     al, ' '
        stosb
        inc     bx
        jmp     .pad
.end:   mov     byte [di], 0
        mov     dx, linebuf
        jmp     print

; ---- files -----------------------------------------------------------------------
; Opens the program's own file from the path after the environment.
open_self:
        mov     ax, [2Ch]
        or      ax, ax
        jz      .fail
        push    ds
        mov     ds, ax
        xor     si, si
.var:   cmp     si, 7F00h
        jae     .fail_ds
        cmp     byte [si], 0
        je      .vars_end
.chr:   inc     si
        cmp     si, 7F00h
        jae     .fail_ds
        cmp     byte [si], 0
        jne     .chr
        inc     si
        jmp     .var
.vars_end:
        cmp     word [si + 1], 1        ; count of strings that follow
        jb      .fail_ds
        add     si, 3
        mov     di, selfpath            ; ES = our segment
        mov     cx, 127
.copy:  lodsb
        stosb
        or      al, al
        jz      .copied
        loop    .copy
.fail_ds:
        pop     ds
.fail:  stc
        ret
.copied:
        pop     ds
        mov     dx, selfpath
        mov     ax, 3D00h
        int     21h
        jc      .fail
        mov     [hin], ax
        ret

; DX:AX = where the archive starts: behind the MZ load image, or behind the
; .COM image.
archive_offset:
        mov     ah, 3Fh
        mov     bx, [hin]
        mov     cx, 6
        mov     dx, hdr
        int     21h
        jc      .com
        cmp     ax, 6
        jne     .com
        cmp     word [hdr], 'MZ'
        jne     .com
        mov     ax, [hdr + 4]           ; pages
        mov     bx, [hdr + 2]           ; bytes in the last page
        or      bx, bx
        jz      .full
        dec     ax
.full:  mov     cx, 512
        mul     cx
        add     ax, bx
        adc     dx, 0
        ret
.com:   mov     ax, IMAGE_SIZE
        xor     dx, dx
        ret

; Creates the temporary file under a name that nothing has yet.
create_temp:
        mov     word [TMPDIGITS], '00'
        mov     byte [TMPDIGITS + 2], '0'
.try:   mov     dx, tmpname
        xor     cx, cx
        mov     ah, 5Bh                 ; create new: fails if it exists
        int     21h
        jnc     .made
        ; something has that name (a file, a directory): try the next one;
        ; otherwise no file can be made here
        mov     dx, tmpname
        mov     cx, 16h
        mov     ah, 4Eh
        int     21h
        jc      .fail
        mov     si, TMPDIGITS + 2
.inc:   inc     byte [si]
        cmp     byte [si], '9'
        jbe     .try
        mov     byte [si], '0'
        dec     si
        cmp     si, TMPDIGITS
        jae     .inc
.fail:  stc
        ret
.made:  mov     [hout], ax
        clc
        ret

close_out:
        mov     bx, [hout]
        or      bx, bx
        jz      .done
        mov     ah, 3Eh
        int     21h
        mov     word [hout], 0
.done:  ret

; ---- buffered reading of our own file ------------------------------------------
; AL = next byte; CF at the end of the file.
rd_byte:
        push    bx
        mov     bx, [bufidx]
        cmp     bx, [buflen]
        jb      .have
        call    fill
        xor     bx, bx
        cmp     bx, [buflen]
        jb      .have
        pop     bx
        stc
        ret
.have:  mov     al, [inbuf + bx]
        inc     bx
        mov     [bufidx], bx
        pop     bx
        clc
        ret

fill:   push    ax
        push    bx
        push    cx
        push    dx
        mov     ax, [buflen]
        add     [bufpos], ax
        adc     word [bufpos + 2], 0
        xor     ax, ax
        mov     [buflen], ax
        mov     [bufidx], ax
        mov     ah, 3Fh
        mov     bx, [hin]
        mov     cx, INBUF_SIZE
        mov     dx, inbuf
        int     21h
        jc      .done                   ; a read error ends the data
        mov     [buflen], ax
.done:  pop     dx
        pop     cx
        pop     bx
        pop     ax
        ret

; DX:AX = the file position of the next byte rd_byte returns.
tell:   mov     ax, [bufpos]
        mov     dx, [bufpos + 2]
        add     ax, [bufidx]
        adc     dx, 0
        ret

; Moves to file position DX:AX.
seek_to:
        mov     [bufpos], ax
        mov     [bufpos + 2], dx
        mov     cx, dx
        mov     dx, ax
        mov     ax, 4200h
        mov     bx, [hin]
        int     21h
        xor     ax, ax
        mov     [buflen], ax
        mov     [bufidx], ax
        ret

; ---- unpacking ---------------------------------------------------------------------
; Unpacks the member into the temporary file and checks its CRC. CF and
; DX = the reason on failure.
extract:
        xor     ax, ax
        mov     [widx], ax
        mov     [crc], ax
        mov     [outcount], ax
        mov     [outcount + 2], ax
        mov     [bitcount], al
        mov     [writeerr], al
        ; LHA starts with a window of spaces
        mov     di, win
        mov     cx, WIN_SIZE / 2
        mov     ax, 2020h
        rep     stosw
        mov     [errsp], sp
        cmp     byte [method], '0'
        jne     .lh5
        call    unstore
        jmp     .done
.lh5:   call    unpack_lh5
.done:  call    flush
        cmp     byte [writeerr], 0
        jne     write_failed
        mov     ax, [crc]
        mov     bx, [namelen]
        cmp     ax, [hdr + 22 + bx]
        jne     .crc
        clc
        ret
.crc:   mov     dx, msg_crc
        stc
        ret

; The decoders leave through here on bad data, whatever their depth.
data_failed:
        mov     sp, [errsp]
        mov     dx, msg_bad
        stc
        ret

write_failed:
        mov     sp, [errsp]
        mov     dx, msg_write
        stc
        ret

; -lh0-: the packed data is the file.
unstore:
        mov     ax, [packed]
        cmp     ax, [hdr + 11]
        jne     data_failed
        mov     ax, [packed + 2]
        cmp     ax, [hdr + 13]
        jne     data_failed
.byte:  call    more_to_write
        jnc     .done
        call    data_byte
        call    put_byte
        jmp     .byte
.done:  ret

; CF set while fewer than the original size bytes were written.
more_to_write:
        mov     ax, [outcount + 2]
        cmp     ax, [hdr + 13]
        jne     .cmp
        mov     ax, [outcount]
        cmp     ax, [hdr + 11]
.cmp:   ret                             ; CF = below

; AL = next byte of the member's packed data; past its end the data is bad.
data_byte:
        mov     ax, [packed]
        or      ax, [packed + 2]
        jz      data_failed
        sub     word [packed], 1
        sbb     word [packed + 2], 0
        call    rd_byte
        jc      data_failed
        ret

; AL into the window; a full window goes to the file.
put_byte:
        push    bx
        mov     bx, [widx]
        mov     [win + bx], al
        inc     bx
        and     bx, WIN_MASK
        mov     [widx], bx
        add     word [outcount], 1
        adc     word [outcount + 2], 0
        or      bx, bx
        jnz     .done
        push    ax
        mov     cx, WIN_SIZE
        call    write_window
        pop     ax
.done:  pop     bx
        ret

flush:  mov     cx, [widx]
        jcxz    .done
        call    write_window
.done:  ret

; Writes CX bytes from the start of the window, adding them to the CRC.
write_window:
        push    bx
        push    cx
        push    dx
        push    si
        mov     si, win
        mov     dx, [crc]
        push    cx
.crc:   lodsb
        xor     al, dl
        xor     bh, bh
        mov     bl, al
        shl     bx, 1
        mov     dl, dh
        xor     dh, dh
        xor     dx, [crctab + bx]
        loop    .crc
        mov     [crc], dx
        pop     cx
        mov     ah, 40h
        mov     bx, [hout]
        mov     dx, win
        int     21h
        jc      .err
        cmp     ax, cx
        je      .ok
.err:   mov     byte [writeerr], 1
.ok:    pop     si
        pop     dx
        pop     cx
        pop     bx
        ret

; CRC-16/ARC: reflected polynomial A001h.
make_crc_table:
        xor     bx, bx
.entry: mov     ax, bx
        mov     cx, 8
.bit:   shr     ax, 1
        jnc     .no
        xor     ax, 0A001h
.no:    loop    .bit
        mov     di, bx
        shl     di, 1
        mov     [crctab + di], ax
        inc     bx
        cmp     bx, 256
        jb      .entry
        ret

; ---- -lh5-: static Huffman blocks over an 8 KB window --------------------------
; Bits come most significant first. CF = the next bit.
get_bit:
        dec     byte [bitcount]
        jns     .have
        push    ax
        call    data_byte
        mov     [bitbyte], al
        mov     byte [bitcount], 7
        pop     ax
.have:  shl     byte [bitbyte], 1
        ret

; AX = the next CL bits (CL = 0..16).
get_bits:
        xor     ax, ax
        or      cl, cl
        jz      .done
.bit:   call    get_bit
        rcl     ax, 1
        dec     cl
        jnz     .bit
.done:  ret

; A decoding table: the one symbol of a single-symbol code (or FFFFh), the
; number of codes of each length 1..16, then the symbols in code order.
T_SINGLE        equ     0
T_COUNT         equ     2               ; words for lengths 0..16
T_SYM           equ     36

; Builds the table at DI from CX lengths (bytes) at SI. An over-subscribed
; set of lengths is bad data; an incomplete one fails only if an unused
; code turns up.
build_table:
        push    cx
        push    si
        mov     word [di + T_SINGLE], 0FFFFh
        push    di
        add     di, T_COUNT
        push    cx
        mov     cx, 17
        xor     ax, ax
        rep     stosw
        pop     cx
        pop     di
.count: lodsb
        xor     ah, ah
        mov     bx, ax
        shl     bx, 1
        inc     word [di + T_COUNT + bx]
        loop    .count
        ; Kraft sum: count[l] << (16 - l) may reach 10000h at most
        xor     si, si                  ; SI:BP = the sum
        xor     bp, bp
        mov     bx, 2                   ; length 1
        mov     cx, 15
.kraft: push    dx
        mov     ax, [di + T_COUNT + bx]
        mov     dx, 1
        shl     dx, cl
        mul     dx
        add     bp, ax
        adc     si, dx
        pop     dx
        add     bx, 2
        dec     cx
        jns     .kraft
        cmp     si, 1
        ja      .bad
        jb      .offsets
        or      bp, bp
        jnz     .bad
.offsets:
        ; offs[l] = where the codes of length l start among the symbols
        xor     ax, ax
        mov     bx, 2
.off:   mov     [offs + bx], ax
        add     ax, [di + T_COUNT + bx]
        add     bx, 2
        cmp     bx, 34
        jb      .off
        pop     si
        pop     cx
        push    dx
        xor     dx, dx                  ; DX = symbol
.place: lodsb
        or      al, al
        jz      .skip
        xor     ah, ah
        mov     bx, ax
        shl     bx, 1
        mov     ax, [offs + bx]
        inc     word [offs + bx]
        mov     bx, ax
        shl     bx, 1
        mov     [di + T_SYM + bx], dx
.skip:  inc     dx
        loop    .place
        pop     dx
        ret
.bad:   jmp     data_failed

; AX = the next symbol of the code at DI (canonical: shorter codes first,
; symbol order within a length).
decode:
        mov     ax, [di + T_SINGLE]
        cmp     ax, 0FFFFh
        jne     .single
        push    bx
        push    cx
        push    dx
        push    si
        push    bp
        xor     dx, dx                  ; code so far
        xor     si, si                  ; first code of this length
        xor     bp, bp                  ; symbols of shorter lengths
        mov     bx, T_COUNT + 2
        mov     cl, 16
.bit:   call    get_bit
        adc     dx, 0
        mov     ax, dx
        sub     ax, si
        cmp     ax, [di + bx]
        jb      .found
        add     bp, [di + bx]
        add     si, [di + bx]
        shl     si, 1
        shl     dx, 1
        add     bx, 2
        dec     cl
        jnz     .bit
        jmp     data_failed
.found: add     ax, bp
        mov     bx, ax
        shl     bx, 1
        mov     ax, [di + T_SYM + bx]
        pop     bp
        pop     si
        pop     dx
        pop     cx
        pop     bx
.single:
        ret

; Reads the lengths of a T or P code into ptlen and builds its table.
; [ptn] = symbols, [ptbits] = bits of the count, [ptspecial] = the index
; after which a 2-bit run of zero lengths follows (FFFFh: none), DI = table.
read_pt:
        mov     cl, [ptbits]
        call    get_bits
        or      ax, ax
        jnz     .lengths
        mov     cl, [ptbits]
        call    get_bits
        cmp     ax, [ptn]
        jae     .bad
        mov     [di + T_SINGLE], ax
        ret
.lengths:
        cmp     ax, [ptn]
        ja      .bad
        mov     dx, ax                  ; DX = n
        xor     si, si                  ; SI = i
.len:   cmp     si, dx
        jae     .rest
        mov     cl, 3
        call    get_bits
        cmp     al, 7
        jne     .store
.more:  call    get_bit
        jnc     .store
        inc     al
        cmp     al, 16
        ja      .bad
        jmp     .more
.store: mov     [ptlen + si], al
        inc     si
        cmp     si, [ptspecial]
        jne     .len
        mov     cl, 2
        call    get_bits
        mov     cx, ax
        jcxz    .len
.zero:  cmp     si, [ptn]
        jae     .bad
        mov     byte [ptlen + si], 0
        inc     si
        loop    .zero
        jmp     .len
.rest:  cmp     si, [ptn]
        jae     .build
        mov     byte [ptlen + si], 0
        inc     si
        jmp     .rest
.build: mov     si, ptlen
        mov     cx, [ptn]
        jmp     build_table
.bad:   jmp     data_failed

; Reads the char/length code's lengths (coded with the T code) and builds it.
read_c:
        mov     cl, 9
        call    get_bits
        or      ax, ax
        jnz     .lengths
        mov     cl, 9
        call    get_bits
        cmp     ax, NC
        jae     .bad
        mov     [tab_c + T_SINGLE], ax
        ret
.lengths:
        cmp     ax, NC
        ja      .bad
        mov     dx, ax                  ; DX = n
        xor     si, si
.len:   cmp     si, dx
        jae     .rest
        mov     di, tab_t
        call    decode
        cmp     ax, 2
        ja      .length
        mov     cx, 1
        jb      .run01
        mov     cl, 9                   ; 2: 20 + 9 bits
        call    get_bits
        add     ax, 20
        mov     cx, ax
        jmp     .zeros
.run01: or      ax, ax
        jz      .zeros                  ; 0: one
        mov     cl, 4                   ; 1: 3 + 4 bits
        call    get_bits
        add     ax, 3
        mov     cx, ax
.zeros: cmp     si, NC
        jae     .bad
        mov     byte [clen + si], 0
        inc     si
        loop    .zeros
        jmp     .len
.length:
        sub     al, 2
        mov     [clen + si], al
        inc     si
        jmp     .len
.rest:  cmp     si, NC
        jae     .build
        mov     byte [clen + si], 0
        inc     si
        jmp     .rest
.build: mov     si, clen
        mov     cx, NC
        mov     di, tab_c
        jmp     build_table
.bad:   jmp     data_failed

unpack_lh5:
        mov     word [blockleft], 0
.next:  call    more_to_write
        jnc     .done
        cmp     word [blockleft], 0
        jne     .in_block
        mov     cl, 16
        call    get_bits
        mov     [blockleft], ax
        mov     word [ptn], NT
        mov     byte [ptbits], 5
        mov     word [ptspecial], 3
        mov     di, tab_t
        call    read_pt
        call    read_c
        mov     word [ptn], NP
        mov     byte [ptbits], 4
        mov     word [ptspecial], 0FFFFh
        mov     di, tab_p
        call    read_pt
.in_block:
        dec     word [blockleft]
        mov     di, tab_c
        call    decode
        cmp     ax, 256
        jae     .match
        call    put_byte
        jmp     .next
.match: sub     ax, 253
        mov     [matchlen], ax
        mov     di, tab_p
        call    decode
        cmp     ax, 1
        jbe     .dist
        mov     cl, al
        dec     cl
        mov     dx, 1
        shl     dx, cl
        call    get_bits
        add     ax, dx
.dist:  mov     bx, [widx]
        sub     bx, ax
        dec     bx
        and     bx, WIN_MASK
        mov     dx, [matchlen]
.copy:  call    more_to_write
        jnc     .done
        mov     al, [win + bx]
        call    put_byte
        inc     bx
        and     bx, WIN_MASK
        dec     dx
        jnz     .copy
        jmp     .next
.done:  ret

; ---- output --------------------------------------------------------------------------
; Writes the ASCIIZ text at DX to standard output.
print:  push    ax
        push    bx
        push    cx
        push    di
        mov     di, dx
        xor     cx, cx
.len:   cmp     byte [di], 0
        je      .write
        inc     di
        inc     cx
        jmp     .len
.write: mov     ah, 40h
        mov     bx, 1
        int     21h
        pop     di
        pop     cx
        pop     bx
        pop     ax
        ret

; Prints AX in decimal.
print_dec:
        mov     di, numbuf + 6
        mov     byte [di], 0
        mov     cx, 10
.digit: xor     dx, dx
        div     cx
        add     dl, '0'
        dec     di
        mov     [di], dl
        or      ax, ax
        jnz     .digit
        mov     dx, di
        jmp     print

image_end:
IMAGE_SIZE      equ     image_end - image_start

; ---- memory past the image (not in the file) -------------------------------------
        absolute image_end
        alignb  2
bss_start:
hin             resw    1
hout            resw    1
bufpos          resd    1
buflen          resw    1
bufidx          resw    1
nextpos         resd    1
packed          resd    1
outcount        resd    1
namelen         resw    1
extsize         resw    1
extnamelen      resw    1
dirlen          resw    1
partstart       resw    1
rawname         resw    1
rawlen          resw    1
nok             resw    1
nkept           resw    1
nfail           resw    1
widx            resw    1
crc             resw    1
errsp           resw    1
blockleft       resw    1
matchlen        resw    1
ptn             resw    1
ptspecial       resw    1
offs            resw    17
level           resb    1
method          resb    1
extname         resb    1
bitcount        resb    1
bitbyte         resb    1
writeerr        resb    1
ptbits          resb    1
        alignb  2
crctab          resw    256
tab_t           resb    T_SYM + 2 * NT
tab_c           resb    T_SYM + 2 * NC
tab_p           resb    T_SYM + 2 * NT
ptlen           resb    NT + 1
clen            resb    NC + 2
hdr             resb    260
extbuf          resb    260
extnamebuf      resb    MAXNAME
dirbuf          resb    MAXDIR
outname         resb    MAXPATH + 16
selfpath        resb    130
linebuf         resb    MAXPATH + 8
numbuf          resb    8
dta             resb    64
        alignb  2
inbuf           resb    INBUF_SIZE
win             resb    WIN_SIZE
        alignb  16
stack           resb    STACK_SIZE
STACK_TOP       equ     $
MEM_END         equ     $

MEM_PARAS       equ     (MEM_END - image_start + 100h + 15) / 16
EXTRA_PARAS     equ     (MEM_END - image_end + 15) / 16
