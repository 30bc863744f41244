"""Alert selection of the incident-alert feature tools: `filter_alerts` keeps
the alert records whose fields contain given texts."""


def filter_alerts(alerts, constraints, verbose=False):
    """Alerts whose value of every constrained field contains the given text.

    Parameters
    ----------
    alerts : list of dict
        Alert records.
    constraints : dict
        Field name to the text its value must contain (values are compared
        as text); an alert without the field is left out.
    verbose : bool, default=False
        Print how many alerts were kept.

    Returns
    -------
    list of dict
        The kept records themselves, in their input order.
    """
    wanted = [(field, str(text)) for field, text in constraints.items()]
    kept = [a for a in alerts if all(field in a and text in str(a[field]) for field, text in wanted)]
    if verbose:
        print("INFO: %d of %d alerts match %s" % (len(kept), len(alerts), constraints))
    return kept
