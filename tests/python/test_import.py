import vantrel._native as native


def test_module_doc_is_empty_string():
    assert native.__doc__ == ""
