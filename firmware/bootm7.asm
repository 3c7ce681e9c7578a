; Bootstrap program for the "Микас-7" ECU: the shell that the operator program talks to after
; the C509's bootstrap loader has started it at 0xF420. It reads and writes the ECU's serial
; EEPROM and serves the flash commands but the test and the checksum.
;
; One EEPROM bus: P3.3 (data) and P1.7 (clock), used for every address.
;
; Commands: cmFlashPreset, cmFlashErase, cmFlashProgram, cmFlashRead, cmFlashReset,
; cmEEPROMWrite, cmEEPROMRead. Every other command byte (cmReset, cmFlashTest, cmFlashCS
; among them) is dropped without an answer.

        .module bootm7

IMAGE_SIZE      = 1069
TICK            = 0xF7EA                ; the timer-0 routine: the image's last 67 bytes
SHORT_BRANCHES  = 1                     ; all code lies below 0xF800
        .include "layout.inc"

SDA             = P3.3
SCL             = P1.7
EEPROM_ADDRESS_HIGH_MASK = 0xFF

        .macro BOARD_SETUP
        call    flash_setup
        .endm

        .area   CSEG (CODE)
        IMAGE_HEAD
        .include "shell.inc"

dispatch:
        cjne    a,#CM_EEPROM_READ,1$
        jump    eeprom_read
1$:     cjne    a,#CM_EEPROM_WRITE,2$
        jump    eeprom_write
2$:     cjne    a,#CM_FLASH_PRESET,3$
        jump    flash_preset
3$:     cjne    a,#CM_FLASH_ERASE,4$
        jump    flash_erase
4$:     cjne    a,#CM_FLASH_PROGRAM,5$
        jump    flash_program
5$:     cjne    a,#CM_FLASH_READ,6$
        jump    flash_read
6$:     cjne    a,#CM_FLASH_RESET,7$
        jump    flash_reset
7$:     jump    request_loop

; --- the EEPROM bus ---------------------------------------------------------------------------

; A = the device-select byte for writing at the address in DPTR.
dev_select:
        mov     a,dph
        anl     a,#0x07
        rl      a
        orl     a,#0xA0
        ret

sda_high:
        setb    SDA
        jump    bus_pause

sda_low:
        clr     SDA
        jump    bus_pause

scl_high:
        setb    SCL
        jump    bus_pause

scl_low:
        clr     SCL
        jump    bus_pause

; Carry = the level of the data line.
sda_read:
        mov     c,SDA
        ret

        .include "eeprom.inc"
        .include "flash.inc"

        PAD_TO  TICK_OFFSET
        TICK_ROUTINE
