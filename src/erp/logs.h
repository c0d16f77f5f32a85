// Call and error logs, plain text files in the program's folder (programFolder()).
//
//   Log_<label>.txt                  the last call of that label: "<label>: Fecha y hora de
//                                    proceso: <stamp>", "Valor entrada: ", the input text
//   Log_<label>_<stamp>.txt          one per failure: the same header, "Valor Salida: ", the error;
//   Log_<label>_<stamp>-2.txt, -3 ... further failures of that label in the same millisecond
//
// The stamp is "Fecha_dd_mm_yy_Hora_hh_nn_ss_zz" of text::now(). Files are Windows-1252 with
// CR LF after every line, written whole; each call composes its own lines, so concurrent
// calls never mix theirs. A call log is replaced in one step (the last writer wins); an error
// log is never replaced, since it is made only where no file has its name.
// Failures of the file system are thrown (std::runtime_error).
#pragma once

#include <string>
#include <string_view>

#include "platform/text/datetime.h"

namespace erp {

std::string logStamp(const text::DateTime& t);

void GeneraLogs(std::string_view label, std::string_view input);
void LogErrores(std::string_view label, std::string_view message);
// LogErrores for callers whose reply already carries the failure: an error log that cannot be
// written is reported on standard error instead, with its reason and its text, never thrown.
void writeErrorLog(std::string_view label, std::string_view message) noexcept;

// Adds `line` (and CR LF) at the end of the log file `path`, made when missing: the file is
// read whole and written back whole, one writer at a time.
void appendLogLine(const std::string& path, std::string_view line);

}  // namespace erp
