/*
 * Runs a handler's body, catching VelmoraError before std::exception so that its own text() is
 * what the box shows.
 */
#pragma once

#include "cardrecord/error.h"
#include <exception>

template <typename Body> void runGuarded(QWidget* parent, Body&& body)
{
    try {
        body();
    } catch (const VelmoraError& e) {
        Dialogs::instance().showError(parent, e.text());
    } catch (const std::exception& e) {
        Dialogs::instance().showError(parent, QString::fromUtf8(e.what()));
    }
}
