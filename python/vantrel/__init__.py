"""vantrel: gradient boosting, forecasting, spatial statistics and graph learning."""

from . import _native
from ._native import *  # noqa: F401,F403

__all__ = list(getattr(_native, "__all__", []))
