"""Validation and analysis of GTFS and GTFS-JP timetable feeds."""

from typing import Final, Literal, SupportsIndex

__all__ = ["validate", "__version__"]
__version__: Final[str]

class PanicException(BaseException):
    """An internal failure of the native core, running out of memory included."""

def validate(
    feed: bytes,
    today: SupportsIndex,
    config_json: str = "{}",
    include_name_index: bool = False,
    lang: Literal["tr", "en", "ja", "fr"] = "en",
) -> str:
    """The feed archive's report, {"Ok": report}, or {"Fatal": fatal}, as JSON text; see help(quellard.validate)."""
