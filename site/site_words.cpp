/*
 * Turns the outcome of a bus exchange into a Polish phrase for the user; a value that matches no
 * case leaves the switch and gets the general word at the end.
 */
#include "site_words.h"

std::string ExchangeFaultWords(ExchangeFault fault) {
    switch (fault) {
    case ExchangeFault::None:
        return "bez błędu";
    case ExchangeFault::NoPort:
        return "port nie jest otwarty";
    case ExchangeFault::NoReply:
        return "brak odpowiedzi";
    case ExchangeFault::BadReply:
        return "uszkodzona odpowiedź";
    case ExchangeFault::PortError:
        return "błąd portu (odłączony adapter?)";
    case ExchangeFault::Echoed:
        return "linia odsyła echo zapytań";
    case ExchangeFault::NoEcho:
        return "linia nie odsyła echa";
    }
    return "błąd";
}
