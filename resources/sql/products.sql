select p.id, p.product_v_code, p.name, p.capacity, p.alc_code, p.ean,
       pr.id as producer_id, pr.client_reg_id as producer_client_reg_id,
       pr.short_name as producer_name, pr.inn as producer_inn, pr.kpp as producer_kpp,
       im.id as importer_id, im.client_reg_id as importer_client_reg_id,
       im.short_name as importer_name, im.inn as importer_inn, im.kpp as importer_kpp,
       p.user_rec
from products p
inner join persons pr on pr.id = p.id_producer
left join persons im on im.id = p.id_importer
order by p.product_v_code, p.name
