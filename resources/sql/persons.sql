-- Организации с кодом ФСРАР ID для выбора контрагента накладной.
-- Организация без адреса в список не попадает.
select p.id as id,
       p.client_reg_id as client_reg_id,
       case when ifnull(p.short_name, '') = '' then p.full_name else p.short_name end as name,
       p.inn as inn,
       p.kpp as kpp,
       a.description as address
from persons as p
     inner join addresses as a on a.id = p.id_address
where p.client_reg_id <> ''
order by p.client_reg_id, p.id
